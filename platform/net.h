// Sockets and the process's own location.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when something on 127.0.0.1 accepts a TCP connection on `port`
// (plain blocking connect; the socket is closed at once).
bool ConnectLoopback(uint16_t port);

// Folder that holds the running executable (from /proc/self/exe), with a
// trailing '/'. Empty when the link cannot be read.
std::string ExecutableFolder();

}  // namespace platform
