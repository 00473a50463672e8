// The desktop front ends: the native window library and the engine
// controller window, both loaded on demand from the application folder.
#pragma once

#include <string>

inline constexpr const char* kWebViewLibrary = "libvelkan_webview.so";
inline constexpr const char* kControllerLibrary = "libtarovelo_controller.so";

// Path of the window icon: ui/app-icon.png (or .ico), else the first .png
// (or .ico) in Folder, else the first in Folder/ui; empty when none.
std::string FindAppIcon(const std::string& Folder);

// True when the native window was shown and has been closed.
bool RunWebViewWindow(const std::string& Title, const std::string& Url, int Width, int Height);

// Shows the controller window until it is closed; false when it could not
// be shown (module missing or no display), with the reason in `Why`.
bool RunControllerWindow(const std::string& Title, const std::string& Url, std::string& Why);
