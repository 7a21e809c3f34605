// ForSep, the launcher's one window: its variables and event handlers. Its
// layout is the data in window/design.h; a host realizes it and routes the
// window's events here.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "launch/launch.h"

class ForSep : public host::WindowEvents {
 public:
  explicit ForSep(host::Host& host) : host_(host) {}

  // Realizes the window and handles its events until the program ends.
  int Run();

  // Runs once, before the window is first shown.
  void Form_Load();
  // A click on the text of entry `index`. While a choice is being carried
  // out (a start under way, its error box open) it chooses nothing.
  void LabIns_Click(launch::EntryIndex index);
  // A click on the bullet of entry `index`: the same as a click on its text.
  void ImgIns_Click(launch::EntryIndex index);
  // The pointer moved over the text of entry `index`: it becomes the
  // highlighted entry. Buttons, shift state and position are not used.
  void LabIns_MouseMove(launch::EntryIndex index, int buttons, int shift, int x, int y);
  // A key pressed in the window. Down, Right and Tab highlight the next
  // entry, Up, Left and BackTab the previous one, wrapping around, the first
  // of them the first entry; Enter and Space choose the highlighted entry.
  void Form_KeyDown(host::Key key);

  // The install root: the launcher's directory with a "\" at its end.
  std::string RutaIns;
  // The setup path composed last; the not-found box names it.
  std::string ComIns;
  // The entry highlighted last.
  std::int16_t IdxAct = 0;

 private:
  // host::WindowEvents: finds the handler for an event on a control.
  void Load() override;
  void Click(host::ControlId control) override;
  void PointerMove(host::ControlId control, int buttons, int shift, int x, int y) override;
  void KeyPress(host::Key key) override;

  host::Host& host_;
  // IdxAct is 0 from load on, but no entry is highlighted until the first
  // move or key; Enter and Space choose nothing until then.
  bool highlighted_ = false;
  // A choice is being carried out. A start or an error box runs a nested
  // event loop, in which a screen reader's press, a queued key or a click
  // could otherwise choose again and overwrite ComIns under the box, so that
  // Retry would start another entry than the one whose box it is.
  bool choosing_ = false;
};
