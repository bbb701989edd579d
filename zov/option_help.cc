// The help text of OptionParser: usage, then one entry per option with its description
// wrapped to the terminal.
#include <algorithm>
#include <string>

#include "zov/option_parser.h"

namespace zov {
namespace {

// Breaks `text` at blanks into lines of at most `width` characters; a word longer than that is
// cut. Continuation lines are indented by `indent` blanks.
std::string wrap(std::string_view text, size_t width, size_t indent) {
  std::string out;
  auto trimFront = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
  };
  while (text.size() > width) {
    size_t pos = text.substr(0, width).rfind(' ');
    if (pos == std::string_view::npos || pos == 0) pos = width;
    std::string_view line = text.substr(0, pos);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out.append(line);
    out += '\n';
    out.append(indent, ' ');
    text = trimFront(text.substr(pos));
  }
  out.append(text);
  return out;
}

}  // namespace

std::string OptionParser::Help(int columns) const {
  size_t longest = 0;
  for (const Option& o : options_) longest = std::max(longest, o.name.size());
  const size_t column = longest + 8;
  const size_t width = std::max<long>(static_cast<long>(columns) - static_cast<long>(column), 10);

  std::string out = "Usage:\n  " + programName_ + " " + usage_ + "\n\n" + group_ + ":\n";
  for (const Option& o : options_) {
    std::string head = "  --" + o.name + (o.takesValue() ? "=" : "");
    out += head;
    out.append(column - head.size(), ' ');
    std::string description = o.description;
    if (!o.env.empty()) description += " [$" + o.env + "]";
    out += wrap(description, width, column);
    out += '\n';
  }
  return out;
}

}  // namespace zov
