// x_close NAME: asks the top-level window called NAME on $DISPLAY to close,
// as a window manager does when a person clicks its close button: the
// WM_DELETE_WINDOW message of the window's WM_PROTOCOLS. For the smoke test
// under Xvfb, which has no window manager.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

// The window called name at or under w, or 0.
Window find_named(Display* display, Window w, const char* name) {
  char* found = nullptr;
  if (XFetchName(display, w, &found) && found != nullptr) {
    const bool same = std::strcmp(found, name) == 0;
    XFree(found);
    if (same) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
  Window hit = 0;
  for (unsigned i = 0; i < count && hit == 0; ++i) hit = find_named(display, children[i], name);
  if (children != nullptr) XFree(children);
  return hit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage : %s NAME\n", argv[0]);
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_close: cannot open the display\n");
    return 1;
  }
  const Window w = find_named(display, DefaultRootWindow(display), argv[1]);
  if (w == 0) {
    std::fprintf(stderr, "x_close: no window called %s\n", argv[1]);
    return 1;
  }
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, w, False, NoEventMask, &e);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
