// ForSep, the launcher's one window: its variables and event handlers.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "launch/launch.h"

class ForSep {
 public:
  explicit ForSep(host::Host& host) : host_(host) {}

  // Runs once, before the window is first shown.
  void Form_Load();
  // A click on the text of entry `index`.
  void LabIns_Click(launch::EntryIndex index);

  // The install root: the launcher's directory with a "\" at its end.
  std::string RutaIns;
  // The setup path composed last; the not-found box names it.
  std::string ComIns;
  // The entry highlighted last.
  std::int16_t IdxAct = 0;

 private:
  host::Host& host_;
};
