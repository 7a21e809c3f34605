// The one seam between the launcher and the platform it runs on.
//
// Everything the launcher needs from the desktop (its own directory, the
// window pointer, message boxes, starting a process, ending itself) goes
// through this interface, so launch/ and window/ stay plain C++ and can be
// driven by a recording fake in tests. Each backend (host/qt, host/win32)
// provides one implementation. No exception crosses this seam: a failed
// operation is returned as a Failure value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/design.h"

namespace host {

// A failed operation: a number from the shared table in host/failure.h and a
// description the user reads in an error box. Texts are UTF-8.
struct Failure {
  int number = 0;
  std::string description;

  friend bool operator==(const Failure&, const Failure&) = default;
};

// What Launch gives back: the task number of the started process, or why it
// could not be started. The launcher itself never uses the task number; it
// is reported so that a host can be checked on its own.
struct LaunchResult {
  std::int64_t task = 0;
  std::optional<Failure> failure;

  static LaunchResult Started(std::int64_t task_number) { return {task_number, std::nullopt}; }
  static LaunchResult Failed(Failure why) { return {0, std::move(why)}; }
  bool started() const { return !failure.has_value(); }
};

// The pointer shown over the window while no control asks for its own.
enum class Pointer { Default, Busy };

// Message box decoration. The launcher only ever reports failures, so the
// stop icon is the only one; the enum keeps the call sites explicit.
enum class Icon { Critical };
enum class Buttons { Ok, RetryCancel };
// The button that dismissed a box. Closing a Retry/Cancel box any other way
// (Escape, the close button) answers Cancel.
enum class Answer { Ok, Retry, Cancel };

// How a started program's main window opens. Only one mode is ever asked for.
enum class WindowMode { MaximizedFocus };

class Host {
 public:
  virtual ~Host() = default;

  // The directory that holds the running launcher (not the working
  // directory). No trailing separator, except for a root directory, which
  // ends in one. Read once at start-up.
  virtual std::string ProgramDirectory() = 0;

  // Busy while a choice is being carried out, default otherwise.
  virtual void SetPointer(Pointer pointer) = 0;

  // A modal box: the window handles no events until it is dismissed. A line
  // feed in `text` starts a new line; the text is shown literally, never
  // interpreted as markup.
  virtual Answer ShowMessage(const std::string& text, const std::string& title, Icon icon,
                             Buttons buttons) = 0;

  // Starts the program at `path` as an independent process and returns at
  // once without waiting for it. `path` is the composed text with "\" as
  // separator; the host resolves it to a native path. A path that names no
  // existing file fails with number 53.
  virtual LaunchResult Launch(const std::string& path, WindowMode mode) = 0;

  // Realizes `design` as the program's one window, raises Load, shows the
  // window centred on the screen and handles its events until the program
  // ends, by EndProgram or by the window's close button. Returns the
  // program's exit status.
  virtual int RunWindow(const WindowDesign& design, WindowEvents& events) = 0;

  // Changes a label's text colour; it is redrawn as soon as the event that
  // changed it has been handled, once however often it changed.
  virtual void SetLabelColour(ControlId label, Colour colour) = 0;

  // Makes picture `to` show the picture of picture `from`, stretched to its
  // own size. Hidden pictures can serve as `from`.
  virtual void CopyPicture(ControlId from, ControlId to) = 0;

  // Gives the keyboard focus, and with it the focus that assistive
  // technology follows, to `control` (one whose access is Button); while
  // the window is not active, the control gets it when the window does.
  // Nothing changes on the screen.
  virtual void FocusControl(ControlId control) = 0;

  // Ends the program at once, without raising further window events.
  // Processes already started keep running. A real host does not return; a
  // test host may, and callers then return straight away.
  virtual void EndProgram() = 0;
};

}  // namespace host
