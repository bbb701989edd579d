#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

// Runs `body` in a child process whose host-name look-ups go to a name server that never answers:
// a UDP socket on 127.53.0.1 port 53 that nobody reads, so no query leaves the machine. The child
// has a mount namespace of its own in which /etc/resolv.conf names only that server, with the
// resolver options `options` (as on a resolv.conf "options" line, e.g. "timeout:3 attempts:1").
// Returns what `body` returned; or, as the error, why the child could not be set up (it needs
// root, and the port free), for the caller to skip. Call it while the process has one thread.
std::expected<std::string, std::string> RunWithSilentNameServer(
    std::string_view options, const std::function<std::string()>& body);

}  // namespace testsupport
