#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace zov {

// A parser for long options only. Unknown options, plain words and "--" are handed back in
// their order; options that are not on the command line may fall back to an environment
// variable. It prints nothing: failures come back as values, help as text.
class OptionParser {
 public:
  // Reads one environment variable; nullopt when it is not set.
  using Getenv = std::function<std::optional<std::string>(const std::string& name)>;

  OptionParser(std::string programName, std::string usage, std::string group);

  // `env` empty: no fallback. The fields must outlive the parser's use.
  void AddFlag(std::string name, std::string description, std::string env, bool* field);
  void AddText(std::string name, std::string description, std::string env, std::string* field);

  // Parses `args` (the command line without argument 0) into the bound fields and returns the
  // pass-through arguments. The first command-line failure ends the parse.
  base::Result<std::vector<std::string>> Parse(std::span<const std::string> args,
                                               const Getenv& getenv) const;

  // The help text, with descriptions wrapped for a terminal of `columns` columns.
  std::string Help(int columns) const;

 private:
  struct Option {
    std::string name;
    std::string description;
    std::string env;
    std::variant<bool*, std::string*> field;
    bool takesValue() const { return std::holds_alternative<std::string*>(field); }
  };

  const Option* findOption(std::string_view name) const;

  std::string programName_;
  std::string usage_;
  std::string group_;
  std::vector<Option> options_;
};

// The name a program shows for itself: the last "/"-separated element of argument 0.
std::string ProgramName(std::string_view argv0);

}  // namespace zov
