#include "zov/update_module_entry.h"

#include "zov/process.h"
#include "zov/update_command.h"
#include "zov/zsync_update_source.h"

namespace zov {

extern "C" int ZovRunUpdateCommand(WrapperOptions* options) {
  RecordStartSignals();  // the module's own record, taken before the update changes anything
  ZSyncUpdateSource source;
  std::optional<int> status = RunUpdateCommand(*options, source);
  return status ? *status : -1;
}

}  // namespace zov
