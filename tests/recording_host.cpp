/*
 * Stands in for the real host by writing what it is asked to do as short text entries, mostly into
 * one ordered list, calls. Replies come from what the test has set: a callback or queue where one
 * is filled, otherwise a fixed default. Exact entry wording matters to anything that compares the
 * record.
 */
#include "tests/recording_host.h"

#include "window/design.h"

namespace {

// A control as the record names it: "LabIns 3", "ImgAct".
std::string Name(host::ControlId id) {
  // A negative index means the control stands alone, so its name gets no number; index 0 still
  // gives "LabIns 0".
  const host::Control& control = design::kControls.at(id);
  std::string name(control.name);
  if (control.index >= 0) name += " " + std::to_string(control.index);
  return name;
}

}  // namespace

std::string RecordingHost::ProgramDirectory() {
  calls.push_back("program directory");
  return program_directory;
}

void RecordingHost::SetPointer(host::Pointer new_pointer) {
  pointer = new_pointer;
  calls.push_back(new_pointer == host::Pointer::Busy ? "pointer busy" : "pointer default");
}

host::Answer RecordingHost::ShowMessage(const std::string& text, const std::string& title, host::Icon icon,
                                        host::Buttons buttons) {
  const bool retry_cancel = buttons == host::Buttons::RetryCancel;
  calls.push_back("box " + title + (retry_cancel ? " [retry cancel]" : " [ok]"));
  boxes.push_back({text, title, icon, buttons});
  // Runs after the box is recorded but before the queue is read, so the callback can still queue
  // the answer for this very box.
  if (on_box) on_box(boxes.back());
  if (!answers.empty()) {
    const host::Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return retry_cancel ? host::Answer::Cancel : host::Answer::Ok;
}

host::LaunchResult RecordingHost::Launch(const std::string& path, host::WindowMode mode) {
  calls.push_back("launch " + path + (mode == host::WindowMode::MaximizedFocus ? " maximized" : ""));
  // A set launcher wins, and queued results stay unused.
  if (launcher) return launcher(path);
  if (!launch_results.empty()) {
    host::LaunchResult result = launch_results.front();
    launch_results.pop_front();
    return result;
  }
  // The entry was just added, so this number is at least 1.
  return host::LaunchResult::Started(static_cast<std::int64_t>(calls.size()));
}

void RecordingHost::EndProgram() {
  ended = true;
  calls.push_back("end");
}

int RecordingHost::RunWindow(const host::WindowDesign& design, host::WindowEvents& events) {
  calls.push_back("run window " + std::string(design.title));
  // Load runs inside this call, so its entries follow "run window"; no event loop follows.
  events.Load();
  return 0;
}

void RecordingHost::SetLabelColour(host::ControlId label, host::Colour colour) {
  calls.push_back("colour " + Name(label) + " " + std::to_string(colour.red) + "," +
                  std::to_string(colour.green) + "," + std::to_string(colour.blue));
}

void RecordingHost::CopyPicture(host::ControlId from, host::ControlId to) {
  calls.push_back("picture " + Name(from) + " > " + Name(to));
}

// Focus goes to its own list, so its order relative to calls is not kept.
void RecordingHost::FocusControl(host::ControlId control) { focused.push_back(Name(control)); }
