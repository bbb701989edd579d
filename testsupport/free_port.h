#pragma once

namespace testsupport {

// A TCP port on 127.0.0.1 on which nothing listened a moment ago; 0 when none could be had.
int FreePort();

}  // namespace testsupport
