// The layout of ForSep as data: window attributes and every control, front
// to back. The single source of every position, colour, font and text the
// window shows.
#pragma once

#include <array>
#include <string_view>

#include "host/design.h"

namespace design {

inline constexpr host::Colour kNavy{0, 0, 128};
// The resting colour of the entries: Entry() starts them in it, and the highlight update in
// for_sep.cpp puts it back on the entry that loses the highlight.
inline constexpr host::Colour kLightGrey{192, 192, 192};
inline constexpr host::Colour kWhite{255, 255, 255};
inline constexpr host::Colour kOliveYellow{192, 192, 0};
inline constexpr host::Colour kMidGrey{128, 128, 128};
inline constexpr host::Colour kBlack{0, 0, 0};
// No control starts in this colour; it marks the highlighted entry and is set only while the
// window runs.
inline constexpr host::Colour kGreen{0, 255, 0};

inline constexpr host::Font kWindowFont{"Tahoma", 8.25, false};
inline constexpr host::Font kEntryFont{"Tahoma", 12, true};

// Bounds the entry indices, 0 to 4, and the wrap-around of the direction keys. Raising it without
// adding the matching Bullet and Entry to kControls fails to compile, since for_sep.cpp looks up
// each index in a constant expression.
inline constexpr int kEntries = 5;

namespace detail {

using host::Artwork;
using host::Control;
using host::ControlKind;

constexpr host::Font kBrandFont{"Tahoma", 11.25, false};
constexpr host::Font kHeadingFont{"Tahoma", 9.75, true};

// Entry i: bullet at left 80, text at left 128, both at top 128 + 26 i.
constexpr int EntryTop(int index) { return 128 + 26 * index; }

// Shares its index with the Entry on the same row, which is how a click on it reaches that entry.
// It raises clicks but no pointer moves, so passing over a bullet leaves the highlight alone.
constexpr Control Bullet(int index) {
  return {.name = "ImgIns",
          .index = index,
          .kind = host::ControlKind::Picture,
          .left = 80,
          .top = EntryTop(index),
          .width = 23,
          .height = 23,
          .picture = host::Artwork::BulletInactive,
          .clicks = true};  // not announced: its entry's text is the button
}

// Rows are 26 pixels apart and the text is 19 high, so 7 pixels lie between neighbours: entry 1
// spans 154 to 173 and entry 2 starts at 180. The width is passed in because it differs with each
// text.
constexpr Control Entry(int index, std::string_view text, int width) {
  return {.name = "LabIns",
          .index = index,
          .kind = host::ControlKind::Label,
          .left = 128,
          .top = EntryTop(index),
          .width = width,
          .height = 19,
          .text = text,
          .colour = kLightGrey,
          .font = kEntryFont,
          .hand_pointer = true,
          .clicks = true,
          .pointer_moves = true,
          .access = host::Access::Button};
}

// An invisible picture that serves only as a source to copy from, so its position never shows. It
// sets no index, so Find(name) without an index reaches it.
constexpr Control Holder(std::string_view name, int top, Artwork picture) {
  return {.name = name,
          .kind = host::ControlKind::Picture,
          .left = 24,
          .top = top,
          .width = 27,
          .height = 27,
          .picture = picture,
          .visible = false};
}

// A label that raises no clicks or pointer moves. It needs no access_name, because its text is
// what gets announced.
constexpr Control Text(std::string_view name, int left, int top, int width, int height, std::string_view text,
                       host::Colour colour, host::Font font = {}) {
  return {.name = name,
          .kind = host::ControlKind::Label,
          .left = left,
          .top = top,
          .width = width,
          .height = height,
          .text = text,
          .colour = colour,
          .font = font,
          .access = host::Access::Text};
}

}  // namespace detail

// A control's position here is its ControlId and its depth: an earlier one covers a later one, as
// Label1 does the bottom rows of Image1. Moving a row therefore changes ids, so get them from
// Find, never as literals; Find("LabIns", 4) is 1 now. Keep the size in step with the rows: too
// many fail to compile, too few leave empty controls at the end.
inline constexpr std::array<host::Control, 23> kControls = {
    detail::Bullet(4),
    detail::Entry(4, "Salir", 37),
    detail::Entry(3, "Solo Librerias", 111),
    host::Control{.name = "Line2",
                  .kind = host::ControlKind::Line,
                  .left = 0,
                  .top = 272,
                  .width = 360,
                  .height = 0,
                  .colour = kWhite,
                  .line_width = 1},
    detail::Text("Label6", 128, 280, 188, 18, "Tarvendel ® Orbalix 2000", kLightGrey, detail::kBrandFont),
    detail::Bullet(3),
    detail::Bullet(2),
    detail::Bullet(1),
    detail::Bullet(0),
    // Holds the normal bullet that a highlighted entry goes back to.
    detail::Holder("ImgIna", 176, host::Artwork::BulletInactive),
    detail::Text("Label5", 256, 88, 64, 13, "Versión 1.0.0", kWhite),
    detail::Text("Label4", 16, 104, 196, 13, "Haga clic en el módulo que desea instalar", kOliveYellow),
    detail::Text("Label3", 136, 304, 170, 13, "Copyright © 2000 Tarvendel S.A.", kLightGrey),
    detail::Text("Label2", 128, 320, 193, 13, "Todos los derechos reservados.", kLightGrey),
    // Holds the arrow that marks the highlighted entry.
    detail::Holder("ImgAct", 232, host::Artwork::BulletActive),
    detail::Entry(2, "Velsari", 62),
    detail::Entry(1, "Quendra", 90),
    detail::Entry(0, "Orbalix", 199),
    host::Control{.name = "Image2",
                  .kind = host::ControlKind::Picture,
                  .left = 8,
                  .top = 280,
                  .width = 105,
                  .height = 41,
                  .picture = host::Artwork::MakerLogo,
                  .tooltip = "Programa de instalación realizado por el equipo de Tarvendel",
                  .access = host::Access::Graphic,
                  .access_name = "Logotipo de Tarvendel"},
    detail::Text("Label1", 24, 80, 178, 16, "ORBALIX", kWhite, detail::kHeadingFont),
    host::Control{.name = "Image1",
                  .kind = host::ControlKind::Picture,
                  .left = 24,
                  .top = 0,
                  .width = 312,
                  .height = 83,
                  .picture = host::Artwork::ProductLogo,
                  .access = host::Access::Graphic,
                  .access_name = "Logotipo de Orbalix 2000"},
    // The black band behind the header; it overhangs the client area on both sides.
    host::Control{.name = "Shape1",
                  .kind = host::ControlKind::Rectangle,
                  .left = -8,
                  .top = 0,
                  .width = 369,
                  .height = 105,
                  .colour = kBlack},
    host::Control{.name = "Line1",
                  .kind = host::ControlKind::Line,
                  .left = -8,
                  .top = 272,
                  .width = 368,
                  .height = 0,
                  .colour = kMidGrey,
                  .line_width = 2},
};

// The controls must be the same table Find searches, or the ids in events would name other
// controls. The lowest one, Label2, ends at 320 + 13 = 333, which leaves 8 pixels below it.
inline constexpr host::WindowDesign kForSep = {
    .title = "Instalación",
    .icon = host::Artwork::WindowIcon,
    .client_width = 360,
    .client_height = 341,
    .background = kNavy,
    .font = kWindowFont,
    .controls = kControls,
};

// The position of control `name` (member `index` of an array) in kControls.
constexpr host::ControlId Find(std::string_view name, int index = -1) {
  for (host::ControlId id = 0; id < kControls.size(); ++id) {
    // Both must match: the default -1 finds only controls outside the arrays, so Find("LabIns")
    // alone matches nothing.
    if (kControls[id].name == name && kControls[id].index == index) return id;
  }
  // Reached in a constant expression, this stops the build, so a misspelt name in a constexpr id
  // cannot get through.
  throw "no such control";  // only ever evaluated at compile time
}

}  // namespace design
