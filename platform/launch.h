// Starting programs that outlive the call: a browser for a link, a staged
// update script. Arguments go as an argv array, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts `argv[0]` (looked up in PATH when it has no '/') in the background
// and returns at once; the child is reaped by a detached waiter. False when
// it could not be started.
bool LaunchDetached(const std::vector<std::string>& argv);

// Opens `url` in the desktop's default browser (xdg-open, the URL as one
// argument). False when the launcher could not be started.
bool OpenInBrowser(const std::string& url);

}  // namespace platform
