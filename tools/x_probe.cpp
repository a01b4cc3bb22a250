// Looks at the X display from outside the program, for the end-to-end tests and the demo's screenshot:
//   x_probe screenshot OUT.png   the whole screen as a PNG
//   x_probe windows              one JSON line per mapped top-level window: title, pid, X class,
//                                GTK application id, size, size hints
//   x_probe colours X Y W H      how many distinct colours the screen shows in that rectangle

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace {

// A window that goes away while it is listed (a closing program's) is skipped: Xlib's default
// handler would end the probe on its BadWindow.
int skip_vanished_window(Display*, XErrorEvent* error) {
  // Returning 0 lets Xlib carry on, and the failing call reports failure to its caller; any other
  // X error ends the probe with status 1.
  if (error->error_code == BadWindow) return 0;
  std::fprintf(stderr, "X error %d\n", error->error_code);
  std::exit(1);
}

// A UTF-8 text property of the window, when it has one.
std::optional<std::string> utf8_property(Display* display, Window window, const char* name) {
  // With only_if_exists False, both atoms are created if the server does not know them yet.
  const Atom property = XInternAtom(display, name, False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 4096 bytes of the property are read; a
  // longer text is cut short.
  if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count, &remaining, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  // A property of another type, such as a plain STRING, is treated as absent; the data is freed
  // before this check so that no path leaks it.
  if (type != utf8) return std::nullopt;
  return text;
}

std::string window_title(Display* display, Window window) {
  // _NET_WM_NAME is preferred; WM_NAME through XFetchName is the fallback, and the title is empty
  // when the window has neither.
  if (auto title = utf8_property(display, window, "_NET_WM_NAME")) return *title;
  std::string title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

long window_pid(Display* display, Window window) {
  // With only_if_exists True, a server where no client has interned _NET_WM_PID gives None, and
  // the pid is 0 without the atom being created.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                         &data) == Success &&
      data != nullptr) {
    // Xlib hands back 32-bit-format properties as an array of long, which is why the value is read
    // as unsigned long.
    if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

int list_windows() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  // The handler goes in before the walk, so a window that closes between XQueryTree and the
  // per-window calls only gets skipped.
  XSetErrorHandler(skip_vanished_window);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root window are examined, not their descendants.
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // IsViewable requires the window and all its ancestors to be mapped; windows whose attributes
    // cannot be read are skipped too.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    nlohmann::json line{{"id", children[i]},
                        {"title", window_title(display, children[i])},
                        {"pid", window_pid(display, children[i])},
                        {"x", attributes.x},
                        {"y", attributes.y},
                        {"width", attributes.width},
                        {"height", attributes.height}};
    XClassHint class_hint{};
    if (XGetClassHint(display, children[i], &class_hint)) {
      // The class is written as a [res_name, res_class] pair, with an empty string for either part
      // that is missing.
      line["class"] = {class_hint.res_name != nullptr ? class_hint.res_name : "",
                       class_hint.res_class != nullptr ? class_hint.res_class : ""};
      XFree(class_hint.res_name);
      XFree(class_hint.res_class);
    }
    if (auto id = utf8_property(display, children[i], "_GTK_APPLICATION_ID")) line["application_id"] = *id;
    XSizeHints hints{};
    long supplied = 0;
    // The minimum and maximum sizes are written only when their own flag is set, so a window may
    // show either one, both or neither.
    if (XGetWMNormalHints(display, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
      line["min_width"] = hints.min_width;
      line["min_height"] = hints.min_height;
    }
    if (XGetWMNormalHints(display, children[i], &hints, &supplied) && (hints.flags & PMaxSize)) {
      line["max_width"] = hints.max_width;
      line["max_height"] = hints.max_height;
    }
    // Each window becomes one compact JSON line.
    std::printf("%s\n", line.dump().c_str());
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return 0;
}

GdkPixbuf* grab(int x, int y, int width, int height) {
  // gdk_init_check fails when no display can be opened, and grab then returns nullptr.
  if (!gdk_init_check(nullptr, nullptr)) return nullptr;
  GdkWindow* root = gdk_get_default_root_window();
  // A width or height of zero or less stands for the root window's full size; screenshot passes 0,
  // 0, 0, 0 for the whole screen, and `colours 10 10 0 0` asks for a full-size rectangle starting
  // at (10, 10).
  if (width <= 0) width = gdk_window_get_width(root);
  if (height <= 0) height = gdk_window_get_height(root);
  return gdk_pixbuf_get_from_window(root, x, y, width, height);
}

int colours(int x, int y, int width, int height) {
  GdkPixbuf* pixbuf = grab(x, y, width, height);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "cannot read the screen\n");
    return 1;
  }
  std::set<std::uint32_t> seen;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row) {
    for (int column = 0; column < gdk_pixbuf_get_width(pixbuf); ++column) {
      // Rows are addressed through the rowstride, not width times channels, because pixbuf rows
      // can be padded.
      const guchar* p = pixels + row * stride + column * channels;
      // Each pixel is packed as 0xRRGGBB; any alpha channel is ignored, so colours that differ
      // only in alpha count once.
      seen.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  g_object_unref(pixbuf);
  std::printf("%zu\n", seen.size());
  return 0;
}

int screenshot(const char* path) {
  GdkPixbuf* pixbuf = grab(0, 0, 0, 0);
  GError* error = nullptr;
  if (pixbuf == nullptr || !gdk_pixbuf_save(pixbuf, path, "png", &error, nullptr)) {
    // The GError message is shown when saving fails, and "no picture" when grab returned nothing.
    std::fprintf(stderr, "cannot save the screenshot: %s\n", error != nullptr ? error->message : "no picture");
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each mode needs its exact argument count; anything else, including no arguments, gets the
  // usage line and status 2.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "screenshot" && argc == 3) return screenshot(argv[2]);
  if (mode == "windows" && argc == 2) return list_windows();
  if (mode == "colours" && argc == 6) {
    // atoi turns text that is not a number into 0, so such a W or H means the full screen size.
    return colours(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  std::fprintf(stderr, "usage: x_probe screenshot OUT.png | x_probe windows | x_probe colours X Y W H\n");
  return 2;
}
