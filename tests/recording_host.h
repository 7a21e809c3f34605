// A host that records every call the launcher makes, in order, and answers
// from a script. Tests read the record as one list of readable lines, so the
// order of pointer changes, boxes and launches is checked in a single
// comparison.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

struct Box {
  std::string text;
  std::string title;
  host::Icon icon;
  host::Buttons buttons;
};

class RecordingHost : public host::Host {
 public:
  std::string ProgramDirectory() override;
  void SetPointer(host::Pointer pointer) override;
  host::Answer ShowMessage(const std::string& text, const std::string& title, host::Icon icon,
                           host::Buttons buttons) override;
  host::LaunchResult Launch(const std::string& path, host::WindowMode mode) override;
  int RunWindow(const host::WindowDesign& design, host::WindowEvents& events) override;
  void SetLabelColour(host::ControlId label, host::Colour colour) override;
  void CopyPicture(host::ControlId from, host::ControlId to) override;
  void FocusControl(host::ControlId control) override;
  void EndProgram() override;

  // What the host answers.
  std::string program_directory;
  // Launch results handed out in turn; once they run out, launches start.
  std::deque<host::LaunchResult> launch_results;
  // When set, launches are passed to it instead (a real process start).
  std::function<host::LaunchResult(const std::string& path)> launcher;
  // Answers to boxes in turn; once they run out, Ok or Cancel.
  std::deque<host::Answer> answers;
  // Runs before a box is answered, e.g. to mend the cause of a failure.
  std::function<void(const Box&)> on_box;

  // What the launcher did, e.g. "pointer busy", "launch C:\x maximized",
  // "box Error No. 53 [ok]", "colour LabIns 3 0,255,0",
  // "picture ImgAct > ImgIns 3", "end".
  std::vector<std::string> calls;
  std::vector<Box> boxes;
  // The controls given the focus, in turn, e.g. "LabIns 2". Kept apart from
  // `calls`, which the highlight's steps are checked against.
  std::vector<std::string> focused;
  host::Pointer pointer = host::Pointer::Default;
  bool ended = false;
};
