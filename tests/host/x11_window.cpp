// Kept apart: Xlib's macros (None, Bool, Status) clash with C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

// Sends what a window manager sends when the close box is pressed.
bool SendCloseRequest(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return true;
}

// The colour (0xAARRGGBB) at fractions `fx`, `fy` of the width and height
// of the first image in the window's _NET_WM_ICON property (what task bars
// and window switchers show); 0 when the property is missing or too short.
unsigned long WindowIconPixel(const std::string& display, unsigned long window, double fx,
                              double fy) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  unsigned long pixel = 0;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data && format == 32 && count >= 2) {
    // Format 32 arrives as longs, whatever their size: width, height, then
    // the rows.
    const long* values = reinterpret_cast<const long*>(data);
    const long width = values[0], height = values[1];
    if (width > 0 && height > 0 && count >= 2 + static_cast<unsigned long>(width * height)) {
      const long x = static_cast<long>(fx * width), y = static_cast<long>(fy * height);
      pixel = static_cast<unsigned long>(values[2 + y * width + x]) & 0xFFFFFFFFul;
    }
  }
  if (data) XFree(data);
  XCloseDisplay(dpy);
  return pixel;
}
