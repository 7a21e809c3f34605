// What a window is made of, as plain data: the window's attributes and its
// controls listed front to back. A host realizes any such design without
// knowing what the controls mean; the launcher's own design lives in
// window/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace host {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend bool operator==(const Colour&, const Colour&) = default;
};

struct Font {
  std::string_view family = {};  // empty: the window's font
  double points = 0;
  bool bold = false;
};

// Artwork compiled into the program. A host maps each to its embedded file.
enum class Artwork {
  None,
  WindowIcon,      // 32x32 icon
  HandPointer,     // 32x32 pointer, hot spot at (12, 1)
  BulletInactive,  // GIF, transparent
  BulletActive,    // GIF, transparent
  ProductLogo,     // JPEG
  MakerLogo,       // JPEG
};

// What a control is to assistive technology (screen readers).
enum class Access {
  None,     // not announced: decoration, held pictures
  Button,   // pressed to choose; can take the focus
  Text,     // static text, named by its text
  Graphic,  // a picture with a name of its own
};

enum class ControlKind {
  Label,      // text on a transparent background, sized to its text
  Picture,    // artwork stretched to the control
  Line,       // from (left, top) to (left + width, top + height)
  Rectangle,  // filled, with a border of the same colour
};

// Position of a control in its design's list; the events name controls by it.
using ControlId = std::size_t;

struct Control {
  std::string_view name = {};  // "LabIns", "Label1", ...
  int index = -1;              // index within its control array; -1 when not in one
  ControlKind kind = ControlKind::Label;
  // In pixels at 96 DPI. A label's size is that of its text in the design
  // font; a host sizes labels to the text as its own fonts render it.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::string_view text = {};       // labels
  Artwork picture = Artwork::None;  // pictures
  Colour colour = {};               // text, line or fill colour
  Font font = {};                   // labels
  int line_width = 1;               // lines
  bool visible = true;
  bool hand_pointer = false;  // otherwise the window's pointer shows
  std::string_view tooltip = {};
  bool clicks = false;         // raises click events
  bool pointer_moves = false;  // raises pointer-move events
  Access access = Access::None;
  std::string_view access_name = {};  // pictures; a label is named by its text
};

struct WindowDesign {
  std::string_view title = {};
  Artwork icon = Artwork::None;
  int client_width = 0;  // pixels at 96 DPI
  int client_height = 0;
  Colour background = {};
  Font font = {};  // for labels that name no font of their own
  // Front to back: a control earlier in the list is drawn over later ones.
  std::span<const Control> controls = {};
};

// The keys a window reports, whatever the platform calls them. Tab with
// Shift is BackTab; Enter includes the keypad's.
enum class Key { Up, Down, Left, Right, Tab, BackTab, Enter, Space };

// Receives the events of a realized window. Calls arrive on the one event
// thread, one at a time; a modal box holds them until it is dismissed.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Once, after the window is realized and before it is first shown.
  virtual void Load() = 0;
  // A press and release of the main button on the same control.
  virtual void Click(ControlId control) = 0;
  // The pointer moved over a control that raises pointer moves. Position in
  // pixels at 96 DPI, relative to the control.
  virtual void PointerMove(ControlId control, int buttons, int shift, int x, int y) = 0;
  // A key pressed while the window has the keyboard focus; only these keys
  // are reported, and none held with Control or Alt.
  virtual void KeyPress(Key key) = 0;
};

}  // namespace host
