// The Windows window's keys and its Active Accessibility, in this process:
// the window is realized by the real host, WM_GETOBJECT is sent to it and
// the IAccessible it returns is read the way a screen reader reads it. The
// end-to-end test reads the same object from another process.
#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/win32/dpi.h"
#include "host/win32/keys.h"
#include "host/win32/win32_host.h"
#include "window/design.h"
#include "window/for_sep.h"

namespace {

using host::Key;

TEST(Win32Keys, VirtualKeysToWindowKeys) {
  const struct {
    WPARAM key;
    bool shift, control, alt, repeat;
    std::optional<Key> expected;
  } cases[] = {
      {VK_DOWN, false, false, false, false, Key::Down},
      {VK_UP, false, false, false, false, Key::Up},
      {VK_LEFT, false, false, false, false, Key::Left},
      {VK_RIGHT, false, false, false, false, Key::Right},
      {VK_TAB, false, false, false, false, Key::Tab},
      {VK_TAB, true, false, false, false, Key::BackTab},
      {VK_RETURN, false, false, false, false, Key::Enter},
      {VK_SPACE, false, false, false, false, Key::Space},
      {VK_DOWN, true, false, false, false, Key::Down},
      {VK_DOWN, false, true, false, false, std::nullopt},
      {VK_TAB, false, false, true, false, std::nullopt},
      {VK_TAB, false, true, false, false, std::nullopt},
      {VK_ESCAPE, false, false, false, false, std::nullopt},
      {'A', false, false, false, false, std::nullopt},
      // Held down: the keys that choose do it once, the others go on.
      {VK_RETURN, false, false, false, true, std::nullopt},
      {VK_SPACE, false, false, false, true, std::nullopt},
      {VK_DOWN, false, false, false, true, Key::Down},
      {VK_TAB, true, false, false, true, Key::BackTab},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "key " << test.key << " shift " << test.shift << " control "
                                    << test.control << " alt " << test.alt << " repeat " << test.repeat);
    EXPECT_EQ(host::win32::KeyOf(test.key, test.shift, test.control, test.alt, test.repeat), test.expected);
  }
}

// The real host, with launches and the end of the program recorded.
class TestHost : public host::win32::Win32Host {
 public:
  using Win32Host::Win32Host;
  std::string ProgramDirectory() override { return "C:\\Medio"; }
  host::LaunchResult Launch(const std::string& path, host::WindowMode) override {
    launches.push_back(path);
    return host::LaunchResult::Started(1);
  }
  void EndProgram() override { ended = true; }

  std::vector<std::string> launches;
  bool ended = false;
};

VARIANT Child(LONG id) {
  VARIANT variant{};
  variant.vt = VT_I4;
  variant.lVal = id;
  return variant;
}

std::wstring Take(BSTR text) {
  std::wstring value = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return value;
}

// The focus events the window raises: the child ids they name.
std::vector<LONG> focus_events;
HWND watched = nullptr;
void CALLBACK OnFocusEvent(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
  if (window == watched && object == OBJID_CLIENT) focus_events.push_back(child);
}

// The state changes the window raises: the child ids they name.
std::vector<LONG> state_events;
void CALLBACK OnStateEvent(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
  if (window == watched && object == OBJID_CLIENT) state_events.push_back(child);
}

// Moves the pointer to the screen's top left corner, as a mouse would. Wine
// moves the X pointer only when its own idea of the position changes, hence
// the detour through the next pixel; the wait only bounds a hang.
void ParkPointer() {
  INPUT moves[2] = {};
  for (INPUT& move : moves) {
    move.type = INPUT_MOUSE;
    move.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  }
  moves[0].mi.dx = 65535 / GetSystemMetrics(SM_CXSCREEN) + 1;
  SendInput(2, moves, sizeof moves[0]);
  for (int tries = 0; tries < 500; ++tries) {
    POINT now{};
    if (GetCursorPos(&now) && now.x == 0 && now.y == 0) return;
    Sleep(10);
  }
  ADD_FAILURE() << "the pointer did not reach the corner";
}

class Win32Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool aware = (host::win32::EnableDpiAwareness(), true);
    (void)aware;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ParkPointer();  // off the window: only the test moves the highlight
    host_ = std::make_unique<TestHost>(GetModuleHandleW(nullptr));
    form_ = std::make_unique<ForSep>(*host_);
    window_ = host_->Realize(design::kForSep, *form_);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    SetForegroundWindow(window_);
    SetFocus(window_);
    const LRESULT result = SendMessageW(window_, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    ASSERT_GT(result, 0) << "no IAccessible for the client area";
    ASSERT_EQ(ObjectFromLresult(result, __uuidof(IAccessible), 0, reinterpret_cast<void**>(&client_)), S_OK);
  }

  void TearDown() override {
    if (client_) client_->Release();
    form_.reset();
    host_.reset();
    Pump();
    CoUninitialize();
  }

  static void Pump() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void Key(WPARAM key) const { SendMessageW(window_, WM_KEYDOWN, key, 1); }

  std::wstring Name(LONG child) const {
    BSTR name = nullptr;
    EXPECT_EQ(client_->get_accName(Child(child), &name), S_OK) << "child " << child;
    return Take(name);
  }
  LONG Role(LONG child) const {
    VARIANT role{};
    EXPECT_EQ(client_->get_accRole(Child(child), &role), S_OK);
    EXPECT_EQ(role.vt, VT_I4);
    return role.lVal;
  }
  LONG State(LONG child) const {
    VARIANT state{};
    EXPECT_EQ(client_->get_accState(Child(child), &state), S_OK);
    return state.lVal;
  }
  LONG Focus() const {
    VARIANT focus{};
    EXPECT_EQ(client_->get_accFocus(&focus), S_OK);
    EXPECT_EQ(focus.vt, VT_I4);
    return focus.lVal;
  }
  RECT Location(LONG child) const {
    LONG left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(client_->accLocation(&left, &top, &width, &height, Child(child)), S_OK);
    return {left, top, left + width, top + height};
  }
  // The child id whose name is `name`.
  LONG Named(const std::wstring& name) const {
    LONG count = 0;
    client_->get_accChildCount(&count);
    for (LONG child = 1; child <= count; ++child) {
      if (Name(child) == name) return child;
    }
    ADD_FAILURE() << "no child named " << testing::PrintToString(name);
    return CHILDID_SELF;
  }

  std::unique_ptr<TestHost> host_;
  std::unique_ptr<ForSep> form_;
  HWND window_ = nullptr;
  IAccessible* client_ = nullptr;
};

TEST_F(Win32Accessibility, ChildrenNamesAndRoles) {
  EXPECT_EQ(Name(CHILDID_SELF), L"Instalación");
  EXPECT_EQ(Role(CHILDID_SELF), ROLE_SYSTEM_CLIENT);
  const struct {
    const wchar_t* name;
    LONG role;
  } expected[] = {
      {L"Logotipo de Orbalix 2000", ROLE_SYSTEM_GRAPHIC},
      {L"ORBALIX", ROLE_SYSTEM_STATICTEXT},
      {L"Versión 1.0.0", ROLE_SYSTEM_STATICTEXT},
      {L"Haga clic en el módulo que desea instalar", ROLE_SYSTEM_STATICTEXT},
      {L"Orbalix", ROLE_SYSTEM_PUSHBUTTON},
      {L"Quendra", ROLE_SYSTEM_PUSHBUTTON},
      {L"Velsari", ROLE_SYSTEM_PUSHBUTTON},
      {L"Solo Librerias", ROLE_SYSTEM_PUSHBUTTON},
      {L"Salir", ROLE_SYSTEM_PUSHBUTTON},
      {L"Logotipo de Tarvendel", ROLE_SYSTEM_GRAPHIC},
      {L"Tarvendel ® Orbalix 2000", ROLE_SYSTEM_STATICTEXT},
      {L"Copyright © 2000 Tarvendel S.A.", ROLE_SYSTEM_STATICTEXT},
      {L"Todos los derechos reservados.", ROLE_SYSTEM_STATICTEXT},
  };
  LONG count = 0;
  ASSERT_EQ(client_->get_accChildCount(&count), S_OK);
  ASSERT_EQ(count, LONG(std::size(expected)));
  for (LONG child = 1; child <= count; ++child) {
    SCOPED_TRACE(testing::Message() << "child " << child);
    const auto& want = expected[child - 1];
    EXPECT_EQ(Name(child), want.name);
    EXPECT_EQ(Role(child), want.role);
    const bool button = want.role == ROLE_SYSTEM_PUSHBUTTON;
    EXPECT_EQ((State(child) & STATE_SYSTEM_FOCUSABLE) != 0, button);
    EXPECT_EQ((State(child) & STATE_SYSTEM_INVISIBLE), 0);
    BSTR action = nullptr;
    EXPECT_EQ(client_->get_accDefaultAction(Child(child), &action), button ? S_OK : DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Take(action), button ? L"Presionar" : L"");
    IDispatch* object = nullptr;
    EXPECT_EQ(client_->get_accChild(Child(child), &object), S_FALSE);  // simple elements
  }
  // The maker's logo carries its tooltip as its description.
  BSTR description = nullptr;
  EXPECT_EQ(client_->get_accDescription(Child(10), &description), S_OK);
  EXPECT_EQ(Take(description), L"Programa de instalación realizado por el equipo de Tarvendel");
  // No child 0 past the end, nor of another kind of id.
  BSTR name = nullptr;
  EXPECT_EQ(client_->get_accName(Child(count + 1), &name), E_INVALIDARG);
  VARIANT text{};
  text.vt = VT_BSTR;
  EXPECT_EQ(client_->get_accName(text, &name), E_INVALIDARG);
  // Navigation walks the children in reading order.
  VARIANT next{};
  ASSERT_EQ(client_->accNavigate(NAVDIR_FIRSTCHILD, Child(CHILDID_SELF), &next), S_OK);
  EXPECT_EQ(next.lVal, 1);
  ASSERT_EQ(client_->accNavigate(NAVDIR_NEXT, Child(5), &next), S_OK);
  EXPECT_EQ(Name(next.lVal), L"Quendra");
  EXPECT_EQ(client_->accNavigate(NAVDIR_NEXT, Child(count), &next), S_FALSE);
}

// A child id left out (VT_EMPTY, or VT_ERROR with DISP_E_PARAMNOTFOUND, as
// scripting clients pass it) names the client area itself, as it does for
// the system's own objects; any other kind of id is refused.
TEST_F(Win32Accessibility, AChildLeftOutIsTheObjectItself) {
  VARIANT empty{};
  empty.vt = VT_EMPTY;
  VARIANT not_found{};
  not_found.vt = VT_ERROR;
  not_found.scode = DISP_E_PARAMNOTFOUND;
  VARIANT other_error{};
  other_error.vt = VT_ERROR;
  other_error.scode = E_FAIL;
  VARIANT text{};
  text.vt = VT_BSTR;
  const struct {
    const char* what;
    VARIANT id;
    bool self;
  } cases[] = {
      {"CHILDID_SELF", Child(CHILDID_SELF), true},
      {"VT_EMPTY", empty, true},
      {"VT_ERROR DISP_E_PARAMNOTFOUND", not_found, true},
      {"VT_ERROR E_FAIL", other_error, false},
      {"VT_BSTR", text, false},
  };
  for (const auto& [what, id, self] : cases) {
    SCOPED_TRACE(what);
    const HRESULT refused = E_INVALIDARG;
    BSTR name = nullptr;
    EXPECT_EQ(client_->get_accName(id, &name), self ? S_OK : refused);
    EXPECT_EQ(Take(name), self ? L"Instalación" : L"");
    VARIANT role{};
    EXPECT_EQ(client_->get_accRole(id, &role), self ? S_OK : refused);
    EXPECT_EQ(role.lVal, self ? ROLE_SYSTEM_CLIENT : 0);
    VARIANT state{};
    EXPECT_EQ(client_->get_accState(id, &state), self ? S_OK : refused);
    EXPECT_EQ(state.lVal, self ? State(CHILDID_SELF) : 0);
    LONG left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(client_->accLocation(&left, &top, &width, &height, id), self ? S_OK : refused);
    EXPECT_EQ(width, self ? Location(CHILDID_SELF).right - Location(CHILDID_SELF).left : 0);
    BSTR action = nullptr;
    EXPECT_EQ(client_->get_accDefaultAction(id, &action), self ? DISP_E_MEMBERNOTFOUND : refused);
    EXPECT_EQ(client_->accDoDefaultAction(id), self ? DISP_E_MEMBERNOTFOUND : refused);
    VARIANT first{};
    EXPECT_EQ(client_->accNavigate(NAVDIR_FIRSTCHILD, id, &first), self ? S_OK : refused);
    EXPECT_EQ(first.lVal, self ? 1 : 0);
  }
  Pump();
  EXPECT_TRUE(host_->launches.empty());
}

// accNavigate knows the eight NAVDIR_ directions; it refuses any other, and
// says S_FALSE where a known one leads nowhere.
TEST_F(Win32Accessibility, NavigationTakesOnlyKnownDirections) {
  LONG count = 0;
  ASSERT_EQ(client_->get_accChildCount(&count), S_OK);
  const struct {
    LONG direction;
    LONG start;
    HRESULT result;
    LONG end;
  } cases[] = {
      {NAVDIR_FIRSTCHILD, CHILDID_SELF, S_OK, 1},
      {NAVDIR_LASTCHILD, CHILDID_SELF, S_OK, count},
      {NAVDIR_NEXT, 5, S_OK, 6},
      {NAVDIR_DOWN, 5, S_OK, 6},
      {NAVDIR_RIGHT, 5, S_OK, 6},
      {NAVDIR_PREVIOUS, 5, S_OK, 4},
      {NAVDIR_UP, 5, S_OK, 4},
      {NAVDIR_LEFT, 5, S_OK, 4},
      {NAVDIR_PREVIOUS, 1, S_FALSE, 0},
      {NAVDIR_NEXT, count, S_FALSE, 0},
      {NAVDIR_NEXT, CHILDID_SELF, S_FALSE, 0},  // the frame knows the client's siblings
      {0, 5, E_INVALIDARG, 0},
      {0, CHILDID_SELF, E_INVALIDARG, 0},
      {NAVDIR_LASTCHILD + 1, CHILDID_SELF, E_INVALIDARG, 0},
      {-1, 5, E_INVALIDARG, 0},
      {0x7fffffff, 5, E_INVALIDARG, 0},
  };
  for (const auto& [direction, start, result, end] : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << direction << " from " << start);
    VARIANT found{};
    EXPECT_EQ(client_->accNavigate(direction, Child(start), &found), result);
    EXPECT_EQ(found.vt, result == S_OK ? VT_I4 : VT_EMPTY);
    EXPECT_EQ(found.lVal, result == S_OK ? end : 0);
  }
}

// A box the window owns disables it: while it is open, every entry is
// unavailable, and a screen reader is told when that changes.
TEST_F(Win32Accessibility, TheEntriesAreUnavailableWhileTheWindowIsDisabled) {
  const std::vector<LONG> entries = {Named(L"Orbalix"), Named(L"Quendra"), Named(L"Velsari"),
                                     Named(L"Solo Librerias"), Named(L"Salir")};
  const auto unavailable = [&](LONG child) { return (State(child) & STATE_SYSTEM_UNAVAILABLE) != 0; };
  for (const LONG entry : entries) EXPECT_FALSE(unavailable(entry)) << "entry " << entry;
  EXPECT_FALSE(unavailable(CHILDID_SELF));

  Pump();
  state_events.clear();
  watched = window_;
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_STATECHANGE, nullptr,
                                       OnStateEvent, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled again" : "disabled");
    state_events.clear();
    EnableWindow(window_, enabled);
    Pump();
    for (const LONG entry : entries) EXPECT_EQ(unavailable(entry), !enabled) << "entry " << entry;
    EXPECT_EQ(unavailable(CHILDID_SELF), !enabled);
    std::sort(state_events.begin(), state_events.end());  // in any order
    EXPECT_EQ(state_events, entries);
  }
  UnhookWinEvent(hook);
}

// Where each child is on the screen, in physical pixels at the window's
// DPI (ctest runs this at 96 and at 144 DPI), and what lies under a point.
TEST_F(Win32Accessibility, LocationsOnTheScreen) {
  const int dpi = static_cast<int>(host::win32::WindowDpi(window_));
  if (const char* wanted = std::getenv("INSTALAR_LOGPIXELS")) {
    ASSERT_EQ(dpi, std::atoi(wanted));
  } else {
    ASSERT_EQ(dpi, 96);
  }
  const auto scale = [dpi](int value) { return MulDiv(value, dpi, 96); };
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);

  RECT client{};
  GetClientRect(window_, &client);
  const RECT self = Location(CHILDID_SELF);
  EXPECT_EQ(self.left, origin.x);
  EXPECT_EQ(self.top, origin.y);
  EXPECT_EQ(self.right - self.left, scale(360));
  EXPECT_EQ(self.bottom - self.top, scale(341));

  // A logo is exactly its design rectangle, scaled.
  const RECT logo = Location(Named(L"Logotipo de Orbalix 2000"));
  EXPECT_EQ(logo.left, origin.x + scale(24));
  EXPECT_EQ(logo.top, origin.y + scale(0));
  EXPECT_EQ(logo.right - logo.left, scale(312));
  EXPECT_EQ(logo.bottom - logo.top, scale(83));
  const wchar_t* entries[] = {L"Orbalix", L"Quendra", L"Velsari", L"Solo Librerias", L"Salir"};
  for (int entry = 0; entry < 5; ++entry) {
    SCOPED_TRACE(testing::Message() << "entry " << entry);
    const LONG child = Named(entries[entry]);
    const RECT text = Location(child);
    // A text starts where the design puts it and is as big as its text.
    EXPECT_EQ(text.left, origin.x + scale(128));
    EXPECT_EQ(text.top, origin.y + scale(128 + 26 * entry));
    EXPECT_NEAR(text.bottom - text.top, scale(19), scale(4));
    EXPECT_GT(text.right - text.left, scale(30));
    // The point in its middle is that child; a bullet's is the client area.
    VARIANT hit{};
    ASSERT_EQ(client_->accHitTest((text.left + text.right) / 2, (text.top + text.bottom) / 2, &hit), S_OK);
    EXPECT_EQ(hit.vt, VT_I4);
    EXPECT_EQ(hit.lVal, child);
    ASSERT_EQ(client_->accHitTest(origin.x + scale(91), origin.y + scale(128 + 26 * entry + 11), &hit), S_OK);
    EXPECT_EQ(hit.lVal, CHILDID_SELF);
  }
  VARIANT outside{};
  EXPECT_EQ(client_->accHitTest(origin.x - 5, origin.y - 5, &outside), S_FALSE);
}

TEST_F(Win32Accessibility, TheFocusFollowsTheHighlight) {
  ASSERT_EQ(GetFocus(), window_);
  Pump();
  focus_events.clear();
  watched = window_;
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, OnFocusEvent,
                                       GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(Focus(), CHILDID_SELF);  // nothing highlighted yet
  EXPECT_NE(State(CHILDID_SELF) & STATE_SYSTEM_FOCUSED, 0);

  Key(VK_DOWN);
  Key(VK_DOWN);
  EXPECT_EQ(Focus(), Named(L"Quendra"));
  EXPECT_NE(State(Named(L"Quendra")) & STATE_SYSTEM_FOCUSED, 0);
  EXPECT_EQ(State(Named(L"Orbalix")) & STATE_SYSTEM_FOCUSED, 0);
  EXPECT_EQ(State(CHILDID_SELF) & STATE_SYSTEM_FOCUSED, 0);

  // The pointer moves the same focus; moves within "Salir" keep it there,
  // and a screen reader hears of it once.
  const int dpi = static_cast<int>(host::win32::WindowDpi(window_));
  for (int x = 130; x < 160; x += 3) {
    SendMessageW(window_, WM_MOUSEMOVE, 0, MAKELPARAM(MulDiv(x, dpi, 96), MulDiv(128 + 26 * 4 + 9, dpi, 96)));
  }
  EXPECT_EQ(Focus(), Named(L"Salir"));
  Key(VK_TAB);
  EXPECT_EQ(Focus(), Named(L"Orbalix"));

  Pump();
  UnhookWinEvent(hook);
  EXPECT_EQ(focus_events,
            (std::vector<LONG>{Named(L"Orbalix"), Named(L"Quendra"), Named(L"Salir"), Named(L"Orbalix")}));
}

TEST_F(Win32Accessibility, PressingAButtonChoosesItsEntry) {
  EXPECT_EQ(client_->accDoDefaultAction(Child(Named(L"Quendra"))), S_OK);
  // The choice runs from the window's own loop, after the call returned.
  EXPECT_TRUE(host_->launches.empty());
  Pump();
  EXPECT_EQ(host_->launches, std::vector<std::string>{"C:\\Medio\\Install\\Quendra20\\setup.exe"});

  // Texts and the client area have nothing to press.
  EXPECT_EQ(client_->accDoDefaultAction(Child(Named(L"ORBALIX"))), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(client_->accDoDefaultAction(Child(CHILDID_SELF)), DISP_E_MEMBERNOTFOUND);
  Pump();
  EXPECT_EQ(host_->launches.size(), 1u);

  EXPECT_EQ(client_->accDoDefaultAction(Child(Named(L"Salir"))), S_OK);
  Pump();
  EXPECT_TRUE(host_->ended);
}

TEST_F(Win32Accessibility, AHeldObjectOutlivesTheWindowHarmlessly) {
  form_.reset();
  host_.reset();
  LONG count = 7;
  EXPECT_EQ(client_->get_accChildCount(&count), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(count, 0);
  BSTR name = nullptr;
  EXPECT_EQ(client_->get_accName(Child(1), &name), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(client_->accDoDefaultAction(Child(5)), CO_E_OBJNOTCONNECTED);
}

}  // namespace
