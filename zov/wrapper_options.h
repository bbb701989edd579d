#pragma once

#include <string>

namespace zov {

class OptionParser;

// What the launcher takes for itself from its command line and environment.
struct WrapperOptions {
  bool Update = false;
  bool AutoUpdate = false;
  bool UseZSync = false;
  std::string UpdateURL;
  std::string UpdateFile;
  std::string Target;
  bool Install = false;
  bool PostUpdate = false;
  bool Help = false;
};

// The usage line shown after the program name in the help text.
extern const char kUsageText[];

// Declares the nine launcher options on `parser`, bound to the fields of `options`, which must
// outlive the parser's use.
void DeclareWrapperOptions(OptionParser& parser, WrapperOptions& options);

}  // namespace zov
