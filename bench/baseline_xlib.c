/* The floor for the start-up figure: a bare Xlib window of the launcher's
 * size, colour and title. The X server itself fills it with its background
 * colour when it is mapped; the program draws nothing.
 *
 * Given a program as its one argument, it starts that program with
 * posix_spawn whenever the window is clicked: the floor for click-to-start. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>

extern char** environ;

int main(int argc, char** argv) {
  char* program = argc > 1 ? argv[1] : NULL;
  signal(SIGCHLD, SIG_IGN); /* the programs it starts are reaped by the system */
  Display* display = XOpenDisplay(NULL);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  XColor navy = {.red = 0, .green = 0, .blue = 128 * 257, .flags = DoRed | DoGreen | DoBlue};
  XAllocColor(display, DefaultColormap(display, screen), &navy);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 360, 341, 0,
                                      BlackPixel(display, screen), navy.pixel);

  /* The title, as Latin-1 in WM_NAME and as UTF-8 in _NET_WM_NAME. */
  XStoreName(display, window, "Instalaci\xf3n");
  const char* title = "Instalaci\xc3\xb3n";
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, (const unsigned char*)title,
                  (int)strlen(title));
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);
  XSelectInput(display, window, ButtonPressMask | ButtonReleaseMask);
  XMapWindow(display, window);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == delete_window) break;
    if (event.type == ButtonRelease && event.xbutton.button == Button1 && program) {
      pid_t pid;
      char* spawn_argv[] = {program, NULL};
      posix_spawn(&pid, program, NULL, NULL, spawn_argv, environ);
    }
  }
  XCloseDisplay(display);
  return 0;
}
