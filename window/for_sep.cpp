#include "window/for_sep.h"

void ForSep::Form_Load() {
  RutaIns = launch::InstallRoot(host_.ProgramDirectory());
  IdxAct = 0;
  ComIns = RutaIns;
}

void ForSep::LabIns_Click(launch::EntryIndex index) { launch::Choose(host_, RutaIns, ComIns, index); }
