/*
 * Turns the host's events into the window's behaviour. Run hands over the layout and this object;
 * events come back with control ids, which the design table maps to entry indices. Pointer moves
 * and direction keys meet in one highlight routine, clicks and Enter or Space in one choosing
 * routine. Load comes first, as it sets the install root and the highlight state.
 */
#include "window/for_sep.h"

#include "window/design.h"

namespace {

// The ids of the members of the two control arrays, by entry index.
constexpr std::array<host::ControlId, design::kEntries> ArrayIds(std::string_view name) {
  std::array<host::ControlId, design::kEntries> ids{};
  for (int index = 0; index < design::kEntries; ++index) {
    ids[static_cast<std::size_t>(index)] = design::Find(name, index);
  }
  return ids;
}

constexpr auto kLabIns = ArrayIds("LabIns");
constexpr auto kImgIns = ArrayIds("ImgIns");
constexpr host::ControlId kImgIna = design::Find("ImgIna");
constexpr host::ControlId kImgAct = design::Find("ImgAct");

std::size_t Slot(std::int16_t index) { return static_cast<std::size_t>(index); }

}  // namespace

int ForSep::Run() { return host_.RunWindow(design::kForSep, *this); }

void ForSep::Form_Load() {
  RutaIns = launch::InstallRoot(host_.ProgramDirectory());
  IdxAct = 0;
  // IdxAct 0 is also a real entry, so this flag alone tells that nothing is highlighted yet.
  highlighted_ = false;
  ComIns = RutaIns;
}

// Choosing can run a nested event loop, and a click or key arriving inside it ends up here again;
// the flag drops it.
void ForSep::LabIns_Click(launch::EntryIndex index) {
  if (choosing_) return;
  choosing_ = true;
  launch::Choose(host_, RutaIns, ComIns, index);
  choosing_ = false;
}

void ForSep::ImgIns_Click(launch::EntryIndex index) { LabIns_Click(index); }

void ForSep::LabIns_MouseMove(launch::EntryIndex index, int, int, int, int) {
  if (index < 0 || index >= design::kEntries) return;  // only the five entries raise it
  // All five steps, also when the pointer is still over the same entry.
  host_.SetLabelColour(kLabIns[Slot(IdxAct)], design::kLightGrey);
  host_.CopyPicture(kImgIna, kImgIns[Slot(IdxAct)]);
  // Must follow the reset: when index equals IdxAct, the other order would leave the entry grey.
  host_.SetLabelColour(kLabIns[Slot(index)], design::kGreen);
  host_.CopyPicture(kImgAct, kImgIns[Slot(index)]);
  IdxAct = index;
  highlighted_ = true;
  // Keys go on from here, and a screen reader names the entry.
  host_.FocusControl(kLabIns[Slot(index)]);
}

void ForSep::Form_KeyDown(host::Key key) {
  int step = 0;
  switch (key) {
    case host::Key::Down:
    case host::Key::Right:
    case host::Key::Tab: step = 1; break;
    case host::Key::Up:
    case host::Key::Left:
    case host::Key::BackTab: step = -1; break;
    case host::Key::Enter:
    case host::Key::Space:
      if (highlighted_) LabIns_Click(IdxAct);
      return;
  }
  // Adding kEntries keeps the remainder from going negative: up from entry 0 gives (0 - 1 + 5) % 5
  // = 4. Without a highlight, either direction lands on entry 0.
  const int next = highlighted_ ? (IdxAct + step + design::kEntries) % design::kEntries : 0;
  // Exactly what the pointer does over that entry's text.
  LabIns_MouseMove(static_cast<launch::EntryIndex>(next), 0, 0, 0, 0);
}

void ForSep::Load() { Form_Load(); }

void ForSep::KeyPress(host::Key key) { Form_KeyDown(key); }

void ForSep::Click(host::ControlId control) {
  // Throws for an id outside the table.
  const host::Control& source = design::kControls.at(control);
  const auto index = static_cast<launch::EntryIndex>(source.index);
  if (source.name == "LabIns") LabIns_Click(index);
  if (source.name == "ImgIns") ImgIns_Click(index);
}

void ForSep::PointerMove(host::ControlId control, int buttons, int shift, int x, int y) {
  const host::Control& source = design::kControls.at(control);
  if (source.name == "LabIns") {
    LabIns_MouseMove(static_cast<launch::EntryIndex>(source.index), buttons, shift, x, y);
  }
}
