#include "zov/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zov {

// Asks the terminal on standard input for its width, falling back to 80 columns.
int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

}  // namespace zov
