// The window ForSep against a recording host: the design's fixed facts,
// where each event goes, and the highlight update step by step.
#include <gtest/gtest.h>

#include <functional>

#include "host/access.h"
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

TEST(Design, WhatAScreenReaderIsToldAbout) {
  for (const host::Control& control : kControls) {
    SCOPED_TRACE(std::string(control.name));
    host::Access expected = host::Access::None;  // bullets, holders, lines, the band
    if (control.name == "LabIns") {
      expected = host::Access::Button;
    } else if (control.kind == host::ControlKind::Label) {
      expected = host::Access::Text;
    } else if (control.name == "Image1" || control.name == "Image2") {
      expected = host::Access::Graphic;
    }
    EXPECT_EQ(control.access, expected);
    // Pictures that are announced need a name; labels have their text.
    EXPECT_EQ(control.access_name.empty(), expected != host::Access::Graphic);
  }
  EXPECT_EQ(Get("Image1").access_name, "Logotipo de Orbalix 2000");
  EXPECT_EQ(Get("Image2").access_name, "Logotipo de Tarvendel");

  // Read top to bottom, left to right, not front to back.
  std::vector<std::string> order;
  for (host::ControlId id : host::AccessibleControls(design::kForSep)) {
    const host::Control& control = kControls[id];
    order.push_back(control.text.empty() ? std::string(control.name) : std::string(control.text));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "Image1", "ORBALIX", "Versión 1.0.0", "Haga clic en el módulo que desea instalar", "Orbalix",
                "Quendra", "Velsari", "Solo Librerias", "Salir", "Image2", "Tarvendel ® Orbalix 2000",
                "Copyright © 2000 Tarvendel S.A.", "Todos los derechos reservados."}));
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

// The keyboard: which entry each sequence of keys leaves highlighted, what
// it starts and where the focus went.
TEST_F(Window, KeysMoveTheHighlightAndChoose) {
  using host::Key;
  const std::string orbalix = "launch C:\\Medio\\Install\\Orbalix20\\setup.exe maximized";
  const std::string velsari = "launch C:\\Medio\\Install\\Velsari20\\setup.exe maximized";
  const std::string librerias = "launch C:\\Medio\\Install\\Setup\\setup.exe maximized";
  const struct {
    const char* what;
    std::vector<Key> keys;
    std::int16_t idx_act;
    Calls focused;
    Calls launches;  // and "end"
  } cases[] = {
      {"Enter before any highlight", {Key::Enter, Key::Space}, 0, {}, {}},
      {"the first key highlights the first entry", {Key::Down}, 0, {"LabIns 0"}, {}},
      {"even when it goes up", {Key::Up}, 0, {"LabIns 0"}, {}},
      {"and Enter then chooses it", {Key::BackTab, Key::Enter}, 0, {"LabIns 0"}, {orbalix}},
      {"Down three times, Enter",
       {Key::Down, Key::Down, Key::Down, Key::Enter},
       2,
       {"LabIns 0", "LabIns 1", "LabIns 2"},
       {velsari}},
      {"Tab wraps from Salir to Orbalix",
       {Key::Tab, Key::Tab, Key::Tab, Key::Tab, Key::Tab, Key::Tab, Key::Space},
       0,
       {"LabIns 0", "LabIns 1", "LabIns 2", "LabIns 3", "LabIns 4", "LabIns 0"},
       {orbalix}},
      {"Up wraps to Salir, which ends",
       {Key::Left, Key::Up, Key::Enter},
       4,
       {"LabIns 0", "LabIns 4"},
       {"end"}},
      {"each direction key",
       {Key::Right, Key::Right, Key::Left, Key::BackTab, Key::Tab, Key::Up, Key::Space},
       4,
       {"LabIns 0", "LabIns 1", "LabIns 0", "LabIns 4", "LabIns 0", "LabIns 4"},
       {"end"}},
      {"Space chooses again, without moving",
       {Key::Down, Key::Down, Key::Down, Key::Down, Key::Space, Key::Space},
       3,
       {"LabIns 0", "LabIns 1", "LabIns 2", "LabIns 3"},
       {librerias, librerias}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    RecordingHost host;
    host.program_directory = "C:\\Medio";
    ForSep form(host);
    host::WindowEvents& window = form;
    window.Load();
    for (Key key : test.keys) window.KeyPress(key);
    EXPECT_EQ(form.IdxAct, test.idx_act);
    EXPECT_EQ(host.focused, test.focused);
    Calls launches;
    for (const std::string& call : host.calls) {
      if (call.starts_with("launch ") || call == "end") launches.push_back(call);
    }
    EXPECT_EQ(launches, test.launches);
  }
}

TEST_F(Window, AKeyHighlightsExactlyAsThePointerDoes) {
  events().Load();
  RecordingHost by_pointer;
  ForSep pointer_form(by_pointer);
  host::WindowEvents& pointer = pointer_form;
  pointer.Load();
  host_.calls.clear();
  by_pointer.calls.clear();
  // The same entries, one way by keys, the other by the pointer.
  for (int entry : {0, 1, 2, 1, 0, 4}) pointer.PointerMove(Find("LabIns", entry), 0, 0, 3, 4);
  for (host::Key key :
       {host::Key::Down, host::Key::Down, host::Key::Down, host::Key::Up, host::Key::Up, host::Key::Up}) {
    events().KeyPress(key);
  }
  EXPECT_EQ(host_.calls, by_pointer.calls);
  EXPECT_EQ(host_.focused, by_pointer.focused);
  EXPECT_EQ(form_.IdxAct, pointer_form.IdxAct);
}

TEST_F(Window, PointerAndKeysShareTheOneHighlight) {
  events().Load();
  events().KeyPress(host::Key::Down);
  events().KeyPress(host::Key::Down);  // Quendra
  Move(3);                             // the pointer takes it to Solo Librerias
  events().KeyPress(host::Key::Down);  // and the keys go on from there
  EXPECT_EQ(form_.IdxAct, 4);
  EXPECT_EQ(host_.focused, (Calls{"LabIns 0", "LabIns 1", "LabIns 3", "LabIns 4"}));
  Move(1);
  events().KeyPress(host::Key::Up);
  EXPECT_EQ(form_.IdxAct, 0);
  host_.calls.clear();
  events().KeyPress(host::Key::Enter);
  EXPECT_EQ(host_.calls, (Calls{"pointer busy", "launch C:\\Medio\\Install\\Orbalix20\\setup.exe maximized",
                                "pointer default"}));
}

TEST_F(Window, AfterAPointerHighlightEnterChoosesThatEntry) {
  // A move over entry 0 also counts: it is highlighted, though IdxAct was 0
  // before.
  events().Load();
  Move(0);
  host_.calls.clear();
  events().KeyPress(host::Key::Space);
  EXPECT_EQ(host_.calls.at(1), "launch C:\\Medio\\Install\\Orbalix20\\setup.exe maximized");
}

// A box or a start runs a nested event loop: a screen reader's press, a
// queued key or a click can arrive inside it. None of them chooses, so
// Retry starts the entry whose box it is, and nothing ends under a box.
TEST_F(Window, NothingIsChosenWhileAChoiceIsUnderWay) {
  const std::string orbalix = "launch C:\\Medio\\Install\\Orbalix20\\setup.exe maximized";
  const std::string quendra = "launch C:\\Medio\\Install\\Quendra20\\setup.exe maximized";
  const struct {
    const char* what;
    std::function<void(host::WindowEvents&)> input;
  } inputs[] = {
      {"a click on another entry", [](host::WindowEvents& w) { w.Click(Find("LabIns", 1)); }},
      {"a click on its bullet", [](host::WindowEvents& w) { w.Click(Find("ImgIns", 1)); }},
      {"Salir", [](host::WindowEvents& w) { w.Click(Find("LabIns", 4)); }},
      {"keys",
       [](host::WindowEvents& w) {
         w.KeyPress(host::Key::Down);
         w.KeyPress(host::Key::Enter);
       }},
  };
  for (const bool in_box : {true, false}) {
    for (const auto& test : inputs) {
      SCOPED_TRACE(std::string(test.what) + (in_box ? " in the box" : " during the start"));
      RecordingHost host;
      host.program_directory = "C:\\Medio";
      ForSep form(host);
      host::WindowEvents& window = form;
      window.Load();
      int launches = 0;
      if (in_box) {
        host.launch_results = {host::LaunchResult::Failed({70, "Permiso denegado"})};
        host.answers = {host::Answer::Retry};
        host.on_box = [&](const Box&) { test.input(window); };
      } else {
        host.launcher = [&](const std::string&) {
          if (launches++ == 0) test.input(window);
          return host::LaunchResult::Started(1);
        };
      }
      window.Click(Find("LabIns", 0));
      Calls started;
      for (const std::string& call : host.calls) {
        if (call.starts_with("launch ") || call == "end") started.push_back(call);
      }
      EXPECT_EQ(started, (in_box ? Calls{orbalix, orbalix} : Calls{orbalix}));
      EXPECT_EQ(form.ComIns, "C:\\Medio\\Install\\Orbalix20\\setup.exe");
      EXPECT_EQ(host.pointer, host::Pointer::Default);
      // Once the choice is over, the window chooses again.
      host.calls.clear();
      host.on_box = nullptr;
      host.launcher = nullptr;
      window.Click(Find("LabIns", 1));
      EXPECT_EQ(host.calls.at(1), quendra);
    }
  }
}

}  // namespace
