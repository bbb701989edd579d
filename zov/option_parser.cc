#include "zov/option_parser.h"

#include <utility>

#include "zov/unquote.h"

namespace zov {
namespace {

bool IsShortForm(std::string_view a) { return a.size() >= 2 && a[0] == '-' && a[1] != '-'; }

bool IsLongForm(std::string_view a) {
  return a.size() >= 3 && a[0] == '-' && a[1] == '-' && a[2] != '-';
}

bool IsOptionForm(std::string_view a) { return IsShortForm(a) || IsLongForm(a); }

zsync::Error InvalidArgument(const std::string& flag, std::string_view type,
                             std::string_view reason) {
  return zsync::Error::InvalidArgument("invalid argument for flag `" + flag + "' (expected " +
                                       std::string(type) + "): " + std::string(reason));
}

zsync::Result<bool> ParseBool(const std::string& text) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* w : kTrue)
    if (text == w) return true;
  for (const char* w : kFalse)
    if (text == w) return false;
  return std::unexpected(zsync::Error::InvalidArgument("parsing \"" + text + "\": invalid syntax"));
}

}  // namespace

OptionParser::OptionParser(std::string program_name, std::string usage, std::string group)
    : program_name_(std::move(program_name)), usage_(std::move(usage)), group_(std::move(group)) {}

void OptionParser::AddFlag(std::string name, std::string description, std::string env,
                           bool* field) {
  options_.push_back({std::move(name), std::move(description), std::move(env), field});
}

void OptionParser::AddText(std::string name, std::string description, std::string env,
                           std::string* field) {
  options_.push_back({std::move(name), std::move(description), std::move(env), field});
}

const OptionParser::Option* OptionParser::Find(std::string_view name) const {
  for (const Option& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

zsync::Result<std::vector<std::string>> OptionParser::Parse(std::span<const std::string> args,
                                                            const Getenv& getenv) const {
  std::vector<std::string> rest;
  std::vector<bool> set_on_command_line(options_.size(), false);

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsLongForm(arg)) {
      rest.push_back(arg);  // plain words and short forms alike: no option has a short name
      continue;
    }
    std::string_view body = std::string_view(arg).substr(2);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::optional<std::string> attached;
    if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));

    const Option* option = Find(name);
    if (option == nullptr) {
      rest.push_back(arg);
      continue;
    }
    const std::string flag = "--" + option->name;
    set_on_command_line[option - options_.data()] = true;

    if (!option->takes_value()) {
      if (attached) {
        return std::unexpected(
            zsync::Error::InvalidArgument("bool flag `" + flag + "' cannot have an argument"));
      }
      *std::get<bool*>(option->field) = true;
      continue;
    }

    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 >= args.size()) {
      return std::unexpected(
          zsync::Error::InvalidArgument("expected argument for flag `" + flag + "'"));
    } else if (IsOptionForm(args[i + 1])) {
      return std::unexpected(zsync::Error::InvalidArgument(
          "expected argument for flag `" + flag + "', but got option `" + args[i + 1] + "'"));
    } else {
      value = args[++i];
    }
    if (!value.empty() && value[0] == '"') {
      auto unquoted = Unquote(value);
      if (!unquoted) return std::unexpected(InvalidArgument(flag, "string", "invalid syntax"));
      value = std::move(*unquoted);
    }
    *std::get<std::string*>(option->field) = std::move(value);
  }

  // Every fallback is looked at; of several failures the last one is reported.
  zsync::Status failure;
  for (size_t k = 0; k < options_.size(); ++k) {
    const Option& option = options_[k];
    if (option.env.empty() || set_on_command_line[k]) continue;
    std::optional<std::string> value = getenv(option.env);
    if (!value) continue;
    if (option.takes_value()) {
      *std::get<std::string*>(option.field) = *value;
      continue;
    }
    if (value->empty()) {
      *std::get<bool*>(option.field) = true;
      continue;
    }
    zsync::Result<bool> b = ParseBool(*value);
    if (b) {
      *std::get<bool*>(option.field) = *b;
    } else {
      failure = std::unexpected(InvalidArgument("--" + option.name, "bool", b.error().text()));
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
