/*
 * Parses long options into caller-bound fields, then fills the fields not named on the command
 * line from their environment variables. Parse walks the arguments once and looks each name up
 * with findOption. It writes flags and text values through the bound pointers and hands everything
 * else back in order. Only then does it read the variables. ProgramName derives the name shown in
 * the usage line.
 */
#include "zov/option_parser.h"

#include <utility>

#include "zov/unquote.h"

namespace zov {
namespace {

// A lone "-" and anything starting with "--" are not short forms; "-x" and "-abc" are.
bool isShortForm(std::string_view a) { return a.size() >= 2 && a[0] == '-' && a[1] != '-'; }

// "--" and "---x" are not long forms, so both pass through untouched.
bool isLongForm(std::string_view a) {
  return a.size() >= 3 && a[0] == '-' && a[1] == '-' && a[2] != '-';
}

// Used only to refuse, as a flag's value, an argument that looks like an option.
bool isOptionForm(std::string_view a) { return isShortForm(a) || isLongForm(a); }

base::Error invalidArgument(const std::string& flag, std::string_view type,
                            std::string_view reason) {
  return base::Error::InvalidArgument("invalid argument for flag `" + flag + "' (expected " +
                                      std::string(type) + "): " + std::string(reason));
}

base::Result<bool> parseBool(const std::string& text) {
  // Only these exact spellings count; "yes", "no" or "tRUE" fail.
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* w : kTrue)
    if (text == w) return true;
  for (const char* w : kFalse)
    if (text == w) return false;
  return std::unexpected(base::Error::InvalidArgument("parsing \"" + text + "\": invalid syntax"));
}

}  // namespace

OptionParser::OptionParser(std::string programName, std::string usage, std::string group)
    : programName_(std::move(programName)), usage_(std::move(usage)), group_(std::move(group)) {}

void OptionParser::AddFlag(std::string name, std::string description, std::string env,
                           bool* field) {
  options_.push_back({std::move(name), std::move(description), std::move(env), field});
}

void OptionParser::AddText(std::string name, std::string description, std::string env,
                           std::string* field) {
  options_.push_back({std::move(name), std::move(description), std::move(env), field});
}

const OptionParser::Option* OptionParser::findOption(std::string_view name) const {
  for (const Option& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

base::Result<std::vector<std::string>> OptionParser::Parse(std::span<const std::string> args,
                                                           const Getenv& getenv) const {
  std::vector<std::string> rest;
  std::vector<bool> setOnCommandLine(options_.size(), false);

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!isLongForm(arg)) {
      rest.push_back(arg);  // plain words and short forms alike: no option has a short name
      continue;
    }
    std::string_view body = std::string_view(arg).substr(2);
    size_t eq = body.find('=');
    // The name stops at the first '=': "--zov-target=x=y" gives the name zov-target and the value
    // x=y. Without '=' there is no attached value, which is not the same as an empty one.
    std::string_view name = body.substr(0, eq);
    std::optional<std::string> attached;
    if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));

    const Option* option = findOption(name);
    if (option == nullptr) {
      rest.push_back(arg);
      continue;
    }
    const std::string flag = "--" + option->name;
    // Options live in one vector, so the pointer difference is the option's index. Marking it here
    // lets the command line win over the variable even when the given value is empty.
    setOnCommandLine[option - options_.data()] = true;

    if (!option->takesValue()) {
      // Any attached value is refused, even an empty one as in "--zov-help=".
      if (attached) {
        return std::unexpected(
            base::Error::InvalidArgument("bool flag `" + flag + "' cannot have an argument"));
      }
      *std::get<bool*>(option->field) = true;
      continue;
    }

    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 >= args.size()) {
      return std::unexpected(
          base::Error::InvalidArgument("expected argument for flag `" + flag + "'"));
    } else if (isOptionForm(args[i + 1])) {
      return std::unexpected(base::Error::InvalidArgument(
          "expected argument for flag `" + flag + "', but got option `" + args[i + 1] + "'"));
    } else {
      value = args[++i];
    }
    // Only a leading quote makes a quoted string; say"hi" stays as given.
    if (!value.empty() && value[0] == '"') {
      auto unquoted = Unquote(value);
      if (!unquoted) return std::unexpected(invalidArgument(flag, "string", "invalid syntax"));
      value = std::move(*unquoted);
    }
    *std::get<std::string*>(option->field) = std::move(value);
  }

  // Every fallback is looked at; of several failures the last one is reported.
  base::Status failure;
  for (size_t k = 0; k < options_.size(); ++k) {
    const Option& option = options_[k];
    // Variables are read only after the whole command line has parsed without failure.
    if (option.env.empty() || setOnCommandLine[k]) continue;
    std::optional<std::string> value = getenv(option.env);
    if (!value) continue;
    // Text variables are taken raw and never unquoted.
    if (option.takesValue()) {
      *std::get<std::string*>(option.field) = *value;
      continue;
    }
    // A variable that is set but empty turns a flag on.
    if (value->empty()) {
      *std::get<bool*>(option.field) = true;
      continue;
    }
    base::Result<bool> b = parseBool(*value);
    if (b) {
      *std::get<bool*>(option.field) = *b;
    } else {
      // Each failure overwrites the one before it, so the last failing option in declaration order
      // is the one reported.
      failure = std::unexpected(invalidArgument("--" + option.name, "bool", b.error().text()));
    }
  }
  if (!failure) return std::unexpected(failure.error());
  return rest;
}

std::string ProgramName(std::string_view argv0) {
  if (argv0.empty()) return ".";
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  if (argv0 == "/") return "/";
  size_t slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

}  // namespace zov
