// An update module that exists and has its entry point, but needs a library that is missing.
#include "zov/update_module_entry.h"

int ZovTestAbsentLibrary();

namespace zov {

extern "C" int ZovRunUpdateCommand(WrapperOptions*) { return ZovTestAbsentLibrary(); }

}  // namespace zov
