// The window ForSep against a recording host: the design's fixed facts,
// where each event goes, and the highlight update step by step.
#include <gtest/gtest.h>

#include "tests/recording_host.h"
#include "window/design.h"
#include "window/for_sep.h"

namespace {

using Calls = std::vector<std::string>;
using design::Find;
using design::kControls;

const host::Control& Get(std::string_view name, int index = -1) { return kControls[Find(name, index)]; }

TEST(Design, OverlapsAndStacking) {
  // Label1 covers the last 3 rows of the logo banner and is in front of it.
  EXPECT_EQ(Get("Label1").top, Get("Image1").top + Get("Image1").height - 3);
  EXPECT_LT(Find("Label1"), Find("Image1"));
  // The black band reaches 8 pixels left of the client area and 1 past its
  // right edge, behind everything but Line1.
  EXPECT_EQ(Get("Shape1").left, -8);
  EXPECT_EQ(Get("Shape1").left + Get("Shape1").width, design::kForSep.client_width + 1);
  EXPECT_EQ(Find("Shape1"), kControls.size() - 2);
  // The white line is in front of the grey one, at the same height; the grey
  // one starts 8 pixels further left.
  EXPECT_LT(Find("Line2"), Find("Line1"));
  EXPECT_EQ(Get("Line2").top, Get("Line1").top);
  EXPECT_EQ(Get("Line1").left, Get("Line2").left - 8);
  EXPECT_EQ(Get("Line2").line_width, 1);
  EXPECT_EQ(Get("Line1").line_width, 2);
}

TEST(Design, EventsAndPointers) {
  for (const host::Control& control : kControls) {
    SCOPED_TRACE(std::string(control.name));
    const bool entry = control.name == "LabIns";
    const bool bullet = control.name == "ImgIns";
    EXPECT_EQ(control.clicks, entry || bullet);
    EXPECT_EQ(control.pointer_moves, entry);
    EXPECT_EQ(control.hand_pointer, entry);  // bullets show the window's pointer
    EXPECT_EQ(control.visible, control.name != "ImgIna" && control.name != "ImgAct");
  }
  for (int index = 0; index < design::kEntries; ++index) {
    EXPECT_EQ(Get("LabIns", index).top, 128 + 26 * index);
    EXPECT_EQ(Get("ImgIns", index).top, Get("LabIns", index).top);
  }
}

class Window : public ::testing::Test {
 protected:
  Window() : form_(host_) { host_.program_directory = "C:\\Medio"; }

  // The events a realized window raises, as the host delivers them.
  host::WindowEvents& events() { return form_; }
  void Move(int entry) { events().PointerMove(Find("LabIns", entry), 0, 0, 3, 4); }

  RecordingHost host_;
  ForSep form_;
};

TEST_F(Window, RunRealizesTheDesignAndLoads) {
  EXPECT_EQ(form_.Run(), 0);
  EXPECT_EQ(host_.calls, (Calls{"run window Instalación", "program directory"}));
  EXPECT_EQ(form_.RutaIns, "C:\\Medio\\");
}

TEST_F(Window, BulletClickIsTextClick) {
  events().Load();
  for (int index = 0; index < design::kEntries; ++index) {
    SCOPED_TRACE(index);
    RecordingHost by_text;
    ForSep text_form(by_text);
    text_form.RutaIns = form_.RutaIns;
    static_cast<host::WindowEvents&>(text_form).Click(Find("LabIns", index));
    host_.calls.clear();
    events().Click(Find("ImgIns", index));
    EXPECT_EQ(host_.calls, by_text.calls);
    EXPECT_EQ(host_.calls.front(), "pointer busy");
  }
}

TEST_F(Window, OtherControlsRaiseNothing) {
  events().Load();
  host_.calls.clear();
  for (const char* name : {"Label1", "Image1", "Image2", "Shape1", "Line1", "ImgIna"}) {
    events().Click(Find(name));
    events().PointerMove(Find(name), 0, 0, 1, 1);
  }
  events().PointerMove(Find("ImgIns", 2), 0, 0, 1, 1);  // a bullet: no highlight
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(form_.IdxAct, 0);
}

TEST_F(Window, HighlightRunsAllFiveStepsInOrder) {
  events().Load();
  host_.calls.clear();
  Move(3);  // the first move resets entry 0, which shows no change
  Move(3);  // the same entry again: reset, then highlighted once more
  Move(1);
  EXPECT_EQ(host_.calls, (Calls{
                             "colour LabIns 0 192,192,192",
                             "picture ImgIna > ImgIns 0",
                             "colour LabIns 3 0,255,0",
                             "picture ImgAct > ImgIns 3",
                             "colour LabIns 3 192,192,192",
                             "picture ImgIna > ImgIns 3",
                             "colour LabIns 3 0,255,0",
                             "picture ImgAct > ImgIns 3",
                             "colour LabIns 3 192,192,192",
                             "picture ImgIna > ImgIns 3",
                             "colour LabIns 1 0,255,0",
                             "picture ImgAct > ImgIns 1",
                         }));
  EXPECT_EQ(form_.IdxAct, 1);
}

}  // namespace
