#pragma once

namespace zov {

// Columns of the terminal on standard input; 80 when it is no terminal or reports 0.
int TerminalColumns();

}  // namespace zov
