#pragma once

#include <chrono>
#include <vector>

#include "base/error.h"

namespace zsync::http {

// The bounds on a transfer: a connection must be made within `connect` (a name look-up that
// outlasts it ends at the resolver's own limits, see CurlClient::Options), and a transfer that
// receives nothing for `stall` once connected fails. Neither bound counts towards the other.
struct Bounds {
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{60};
};

// The bounds of every client that the library or the launcher makes: those above, changed by
// ZSYNC_HTTP_CONNECT_TIMEOUT and ZSYNC_HTTP_STALL_TIMEOUT. Read once, at the first call of
// this or DefaultBoundsWarnings().
const Bounds& DefaultBounds();

// What that one reading found wrong: an error for each of the two variables whose value is no
// bound. The library prints none of them; the program that makes the clients decides.
const std::vector<base::Error>& DefaultBoundsWarnings();

// A bound from the environment variable `name`: whole seconds from 1 to 86400 (decimal digits
// only). Unset or empty, the variable gives `fallback`; any other value gives an error that
// names the variable and says that `fallback` holds.
base::Result<std::chrono::seconds> BoundFromEnvironment(const char* name,
                                                        std::chrono::seconds fallback);

}  // namespace zsync::http
