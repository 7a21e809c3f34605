// Starts a program and watches the X display from outside it until its
// window is mapped and a known pixel of the window shows its colour: the
// program's first painted frame. Prints, as key=value words on one line:
//
//   pid=       the program's process id
//   window=    its X window
//   frame_us=  microseconds (CLOCK_MONOTONIC) from just before fork to the
//              first poll that saw the pixel's colour
//   hwm_kb=    its peak resident memory then (VmHWM of /proc/PID/status)
//
// then ends the program (SIGKILL). Options change what follows the frame:
//
//   --hold           keep the program running until standard input ends
//   --point X,Y      then move the pointer to X,Y of the window's client area
//   --click X,Y      time clicks at X,Y of the window's client area until
//                    FILE (--started) appears, against baselines; per round
//                    prints "pair N a_us=... b_us=..." (a: the program's
//                    window, then the baselines in the order below)
//   --direct CMD... --  a baseline: CMD started directly with posix_spawn
//   --and CMD... --  a baseline: a click at the same point of the window of
//                    CMD, which is started after the first frame (repeatable)
//
// Other options: --title TEXT (default "Instalación"), --pixel X,Y (2,200),
// --colour R,G,B (0,0,128), --timeout SECONDS (60), --poll-us (1000: how
// often the pixel is read once the window is mapped), --pairs N (10),
// --warmup N (1 round not counted), --settle-ms (150: after moving the
// pointer, and after each start), --click-gap-ms (700), --started FILE,
// --stamped (FILE holds the fixture's CLOCK_MONOTONIC time in nanoseconds;
// otherwise the time FILE appeared counts).
//
// usage: first_frame [OPTION...] -- COMMAND [ARGUMENT...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct Options {
  std::string title = "Instalaci\xc3\xb3n";
  int pixel_x = 2, pixel_y = 200;
  int red = 0, green = 0, blue = 128;
  double timeout_s = 60;
  long poll_us = 1000;
  bool hold = false;
  std::optional<std::pair<int, int>> click;
  int pairs = 10;
  int warmup = 1;
  long settle_ms = 150;
  // Two clicks closer than the double-click time make a double click, which
  // is not a click: 400 ms in Qt, 500 ms in Wine by default.
  long click_gap_ms = 700;
  std::string started;
  bool stamped = false;             // the started file holds the fixture's own time
  std::vector<std::string> direct;  // --direct
  std::optional<std::pair<int, int>> point;
  std::vector<std::vector<std::string>> others;  // --and
  std::vector<std::string> command;
};

// Every program started, to be ended if the watcher gives up.
std::vector<pid_t> started_programs;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "first_frame: %s\n", message.c_str());
  for (const pid_t pid : started_programs) kill(pid, SIGKILL);
  std::exit(2);
}

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepMs(long ms) {
  timespec span{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

std::pair<int, int> ParsePair(const char* text) {
  int a = 0, b = 0;
  if (std::sscanf(text, "%d,%d", &a, &b) != 2) Fail(std::string("not X,Y: ") + text);
  return {a, b};
}

// X errors are expected: windows vanish, and an unviewable window has no
// image. Each call that may fail is checked through this flag.
bool x_error = false;
int OnXError(Display*, XErrorEvent*) {
  x_error = true;
  return 0;
}

class Watch {
 public:
  Watch() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) Fail("cannot open the X display");
    XSetErrorHandler(OnXError);
    root_ = DefaultRootWindow(display_);
    net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
    int event_base, error_base, major, minor;
    has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
    // Every top-level window created from now on is reported.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Watch() { XCloseDisplay(display_); }

  bool has_xtest() const { return has_xtest_; }

  // Waits for a new window titled `title` to be mapped, then for the pixel
  // (x, y) of it to show the colour. Only windows created after the watcher
  // connected (or last called Reset) are candidates. Returns the window and
  // the time the colour was seen.
  std::pair<Window, std::int64_t> WaitForFrame(const Options& options, std::int64_t deadline, pid_t child) {
    const int fd = ConnectionNumber(display_);
    for (;;) {
      bool candidate = false;
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event, options.title);
      }
      for (auto& [window, state] : windows_) {
        if (!state.matches || !state.mapped) continue;
        candidate = true;
        if (PixelIs(window, options)) return {window, NowNs()};
      }
      if (NowNs() > deadline) Fail("no frame before the time-out");
      int status = 0;
      if (child > 0 && waitpid(child, &status, WNOHANG) == child)
        Fail("the program ended before its first frame");
      // Until a candidate is mapped, only X events matter; then the pixel
      // is polled as well, since painting sends the watcher no event.
      pollfd wait{fd, POLLIN, 0};
      const long wait_us = candidate ? options.poll_us : 5000;
      timespec span{0, wait_us * 1000};
      ppoll(&wait, 1, &span, nullptr);
    }
  }

  // The position on the screen of (x, y) in `window`.
  std::pair<int, int> ToScreen(Window window, int x, int y) {
    int sx = 0, sy = 0;
    Window child;
    XTranslateCoordinates(display_, window, root_, x, y, &sx, &sy, &child);
    return {sx, sy};
  }

  void MovePointer(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
  }

  // Whether a pointer at (x, y) of the screen is over `window`, not over
  // another window covering it.
  bool PointsAt(Window window, int x, int y) {
    MovePointer(x, y);
    Window root, child;
    int root_x, root_y, window_x, window_y;
    unsigned int mask;
    if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
      return false;
    // `child` is the top-level (the frame of the window manager) under the
    // pointer; walk up from the window to its own top-level.
    Window top = window;
    for (;;) {
      Window parent, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, top, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      if (parent == root_) break;
      top = parent;
    }
    return child == top;
  }

  void Click() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  void Drain() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // Forgets every window seen so far.
  void Reset() {
    Drain();
    windows_.clear();
  }

 private:
  struct State {
    bool matches = false;
    bool mapped = false;
  };

  void Handle(const XEvent& event, const std::string& title) {
    switch (event.type) {
      case CreateNotify: {
        const Window window = event.xcreatewindow.window;
        if (event.xcreatewindow.parent != root_ || windows_.count(window)) return;
        windows_[window] = {};
        x_error = false;
        XSelectInput(display_, window, StructureNotifyMask | PropertyChangeMask);
        XSync(display_, False);
        if (x_error) {
          windows_.erase(window);
          return;
        }
        // It may have been named and mapped before the selection took hold.
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) && !x_error) {
          windows_[window].mapped = attributes.map_state != IsUnmapped;
        }
        windows_[window].matches = NameIs(window, title);
        return;
      }
      case MapNotify: {
        auto found = windows_.find(event.xmap.window);
        if (found == windows_.end()) return;
        found->second.mapped = true;
        found->second.matches = NameIs(found->first, title);
        return;
      }
      case UnmapNotify: {
        auto found = windows_.find(event.xunmap.window);
        if (found != windows_.end() && event.xunmap.event == found->first) found->second.mapped = false;
        return;
      }
      case DestroyNotify: windows_.erase(event.xdestroywindow.window); return;
      case PropertyNotify: {
        auto found = windows_.find(event.xproperty.window);
        if (found == windows_.end()) return;
        if (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == net_wm_name_) {
          found->second.matches = NameIs(found->first, title);
        }
        return;
      }
      default: return;
    }
  }

  std::string Property(Window window, Atom property, Atom type) {
    Atom actual_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    x_error = false;
    const int result = XGetWindowProperty(display_, window, property, 0, 1024, False, type, &actual_type,
                                          &format, &count, &after, &data);
    std::string value;
    if (result == Success && !x_error && data && format == 8)
      value.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return value;
  }

  bool NameIs(Window window, const std::string& title) {
    const std::string utf8 = Property(window, net_wm_name_, utf8_string_);
    if (!utf8.empty()) return utf8 == title;
    // WM_NAME as Latin-1: compare with the title's Latin-1 form.
    std::string latin1;
    for (std::size_t i = 0; i < title.size(); ++i) {
      const auto c = static_cast<unsigned char>(title[i]);
      if (c >= 0xC2 && c <= 0xC3 && i + 1 < title.size()) {
        latin1 += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(title[++i]) & 0x3F));
      } else {
        latin1 += static_cast<char>(c);
      }
    }
    return Property(window, XA_WM_NAME, XA_STRING) == latin1;
  }

  static int Component(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long bits = mask >> shift;
    return static_cast<int>(((pixel >> shift) & bits) * 255 / bits);
  }

  bool PixelIs(Window window, const Options& options) {
    x_error = false;
    XImage* image = XGetImage(display_, window, options.pixel_x, options.pixel_y, 1, 1, AllPlanes, ZPixmap);
    XSync(display_, False);
    if (!image || x_error) {
      if (image) XDestroyImage(image);
      return false;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    const bool same = Component(pixel, image->red_mask) == options.red &&
                      Component(pixel, image->green_mask) == options.green &&
                      Component(pixel, image->blue_mask) == options.blue;
    XDestroyImage(image);
    return same;
  }

  Display* display_;
  Window root_;
  Atom net_wm_name_, utf8_string_;
  bool has_xtest_ = false;
  std::map<Window, State> windows_;
};

pid_t Start(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  started_programs.push_back(pid);
  return pid;
}

void End(pid_t pid) {
  // The program alone: under Wine, processes it started may be the
  // prefix's own services, which the next run is to find running.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Watches one file's folder for the file to appear.
class StartedFile {
 public:
  explicit StartedFile(const std::string& path) : path_(path) {
    const auto slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, folder_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      Fail("cannot watch " + folder_);
    }
  }

  // Removes the file and forgets earlier events.
  void Clear() {
    unlink(path_.c_str());
    unlink((path_ + ".part").c_str());
    char buffer[4096];
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  // Waits for the file; returns the time it was seen, or the time it holds
  // when `stamped`.
  std::int64_t Wait(bool stamped, std::int64_t deadline) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd wait{fd_, POLLIN, 0};
      const long left_ms = static_cast<long>((deadline - NowNs()) / 1000000);
      if (left_ms <= 0) Fail("the setup did not start: no " + path_);
      if (poll(&wait, 1, static_cast<int>(left_ms)) <= 0) continue;
      const std::int64_t seen = NowNs();
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || name_ != event->name) continue;
        if (!stamped) return seen;
        std::ifstream file(path_);
        long long time = 0;
        if (!(file >> time)) Fail("no time in " + path_);
        return time;
      }
    }
  }

 private:
  std::string path_, folder_, name_;
  int fd_ = -1;
};

pid_t SpawnDirect(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    Fail("cannot start " + command[0]);
  return pid;
}

Options Parse(int argc, char** argv) {
  Options options;
  int i = 1;
  auto value = [&](const char* name) -> const char* {
    if (i + 1 >= argc) Fail(std::string(name) + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument == "--title") {
      options.title = value("--title");
    } else if (argument == "--pixel") {
      std::tie(options.pixel_x, options.pixel_y) = ParsePair(value("--pixel"));
    } else if (argument == "--colour") {
      if (std::sscanf(value("--colour"), "%d,%d,%d", &options.red, &options.green, &options.blue) != 3) {
        Fail("--colour takes R,G,B");
      }
    } else if (argument == "--timeout") {
      options.timeout_s = std::atof(value("--timeout"));
    } else if (argument == "--poll-us") {
      options.poll_us = std::atol(value("--poll-us"));
    } else if (argument == "--hold") {
      options.hold = true;
    } else if (argument == "--click") {
      options.click = ParsePair(value("--click"));
    } else if (argument == "--pairs") {
      options.pairs = std::atoi(value("--pairs"));
    } else if (argument == "--warmup") {
      options.warmup = std::atoi(value("--warmup"));
    } else if (argument == "--settle-ms") {
      options.settle_ms = std::atol(value("--settle-ms"));
    } else if (argument == "--click-gap-ms") {
      options.click_gap_ms = std::atol(value("--click-gap-ms"));
    } else if (argument == "--started") {
      options.started = value("--started");
    } else if (argument == "--stamped") {
      options.stamped = true;
    } else if (argument == "--direct") {
      for (++i; i < argc && std::string(argv[i]) != "--"; ++i) options.direct.push_back(argv[i]);
    } else if (argument == "--point") {
      options.point = ParsePair(value("--point"));
    } else if (argument == "--and") {
      options.others.emplace_back();
      for (++i; i < argc && std::string(argv[i]) != "--"; ++i) options.others.back().push_back(argv[i]);
    } else {
      Fail("unknown option " + argument);
    }
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  if (options.command.empty()) Fail("usage: first_frame [OPTION...] -- COMMAND [ARGUMENT...]");
  if (options.click && options.started.empty()) Fail("--click needs --started");
  if (options.click && options.direct.empty() && options.others.empty())
    Fail("--click needs --direct or --and");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  Watch display;

  const std::int64_t start = NowNs();
  const pid_t pid = Start(options.command);
  const auto deadline = [&options] { return NowNs() + static_cast<std::int64_t>(options.timeout_s * 1e9); };
  const auto [window, seen] = display.WaitForFrame(options, deadline(), pid);
  const long hwm = PeakResidentKb(pid);
  std::printf("pid=%d window=0x%lx frame_us=%lld hwm_kb=%ld\n", pid, window,
              static_cast<long long>((seen - start) / 1000), hwm);
  std::fflush(stdout);

  if (options.click) {
    if (!display.has_xtest()) Fail("the X server has no XTEST extension");
    // The sides of each round, in the order measured: the program's window,
    // then the direct start, then the other windows.
    struct Side {
      pid_t pid = 0;                    // a window's program
      int x = 0, y = 0;                 // where to click, on the screen
      std::vector<std::string> direct;  // or a program to start directly
      std::int64_t clicked = 0;
    };
    std::vector<Side> sides;
    const auto point = [&](Window target, const char* name) {
      const auto [x, y] = display.ToScreen(target, options.click->first, options.click->second);
      if (!display.PointsAt(target, x, y))
        Fail(std::string("another window covers the click point of ") + name);
      return std::pair{x, y};
    };
    const auto [ax, ay] = point(window, options.command[0].c_str());
    sides.push_back({pid, ax, ay, {}});
    if (!options.direct.empty()) sides.push_back({0, 0, 0, options.direct});
    for (const std::vector<std::string>& other : options.others) {
      display.Reset();
      const std::int64_t other_start = NowNs();
      const pid_t other_pid = Start(other);
      const auto [other_window, other_seen] = display.WaitForFrame(options, deadline(), other_pid);
      std::printf("other_pid=%d window=0x%lx frame_us=%lld hwm_kb=%ld\n", other_pid, other_window,
                  static_cast<long long>((other_seen - other_start) / 1000), PeakResidentKb(other_pid));
      std::fflush(stdout);
      const auto [x, y] = point(other_window, other[0].c_str());
      sides.push_back({other_pid, x, y, {}});
    }
    StartedFile started(options.started);
    // One side: point at the entry, let the highlight settle, then click
    // (or spawn) and wait for the setup's sign of life.
    const auto measure = [&](Side& side) -> std::int64_t {
      if (side.direct.empty()) {
        const std::int64_t since = NowNs() - side.clicked;
        if (since < options.click_gap_ms * 1000000) SleepMs(options.click_gap_ms - since / 1000000);
        display.MovePointer(side.x, side.y);
        SleepMs(options.settle_ms);
        display.Drain();
      }
      started.Clear();
      pid_t direct = 0;
      const std::int64_t before = NowNs();
      if (side.direct.empty()) {
        display.Click();
        side.clicked = before;
      } else {
        direct = SpawnDirect(side.direct);
      }
      const std::int64_t at = started.Wait(options.stamped, deadline());
      if (direct > 0) waitpid(direct, nullptr, 0);
      SleepMs(options.settle_ms);  // the setup ends, the window goes idle
      return at - before;
    };
    for (int round = -options.warmup; round < options.pairs; ++round) {
      std::printf("%s %d", round < 0 ? "warmup" : "pair", round);
      for (std::size_t i = 0; i < sides.size(); ++i) {
        std::printf(" %c_us=%lld", static_cast<char>('a' + i),
                    static_cast<long long>(measure(sides[i]) / 1000));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    for (std::size_t i = 1; i < sides.size(); ++i) End(sides[i].pid);
  }

  if (options.point) {
    const auto [x, y] = display.ToScreen(window, options.point->first, options.point->second);
    display.MovePointer(x, y);
  }
  if (options.hold) {
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
  }
  End(pid);
  return 0;
}
