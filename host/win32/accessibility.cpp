/*
 * Answers a screen reader's WM_GETOBJECT with a COM object that describes the window's client area
 * and its controls. Answer creates that object on the first request it can serve and hands out the
 * same one afterwards, using system functions looked up at run time. Where a reply depends on a
 * child id, Resolve first turns the id into a control or the client area, and fails once the
 * window is gone; the reply then comes from the window's design or its live state. Clients hold
 * references of their own, so the object can outlive the window and has to be disconnected from
 * it.
 */
#include "host/win32/accessibility.h"

#include <oleacc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/access.h"
#include "host/win32/system_library.h"
#include "host/win32/text.h"

namespace host::win32 {
namespace {

// What a screen reader says a button does (Windows' own word, in Spanish).
constexpr wchar_t kPress[] = L"Presionar";

// The functions taken from oleacc.dll and oleaut32.dll, both loaded from
// the system folder only: the launcher's folder may hold anything.
struct Library {
  using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
  using AccessibleObjectFromWindowFn = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
  using SysAllocStringFn = BSTR(WINAPI*)(const OLECHAR*);

  LresultFromObjectFn lresult_from_object = nullptr;
  AccessibleObjectFromWindowFn object_from_window = nullptr;
  SysAllocStringFn alloc_string = nullptr;
};

// Loaded once, on first use, and kept for the life of the program.
const Library* LoadLibraries() {
  // The static's initializer runs once even if several threads arrive together, and a lookup that
  // failed is not tried again.
  static const Library library = [] {
    Library loaded;
    HMODULE oleacc = LoadSystemLibrary(L"oleacc.dll");
    HMODULE oleaut = LoadSystemLibrary(L"oleaut32.dll");
    loaded.lresult_from_object = FindFunction<Library::LresultFromObjectFn>(oleacc, "LresultFromObject");
    loaded.object_from_window =
        FindFunction<Library::AccessibleObjectFromWindowFn>(oleacc, "AccessibleObjectFromWindow");
    loaded.alloc_string = FindFunction<Library::SysAllocStringFn>(oleaut, "SysAllocString");
    return loaded;
  }();
  // The parent lookup may be missing, since get_accParent checks for it. Without the other two
  // neither the object nor a string could be handed over, so nothing is served at all.
  return library.lresult_from_object && library.alloc_string ? &library : nullptr;
}

// Roles and state bits go through here too, as they travel in a VT_I4 just like child ids.
void SetChild(VARIANT* variant, LONG child) {
  variant->vt = VT_I4;
  variant->lVal = child;
}

// Sets the type without VariantClear: an out VARIANT may arrive uninitialized, and clearing it
// could free garbage.
void SetEmpty(VARIANT* variant) { variant->vt = VT_EMPTY; }

}  // namespace

// Ids are positions in AccessibleControls plus one, because 0 is CHILDID_SELF: the first of three
// children is 1 and the last is 3. The list is built anew on each call and has to match the
// children_ a Client took when it was created, since Resolve uses that one to turn ids back into
// controls.
LONG AccessibleChildId(const WindowDesign& design, ControlId control) {
  const std::vector<ControlId> children = AccessibleControls(design);
  const auto found = std::find(children.begin(), children.end(), control);
  return found == children.end() ? CHILDID_SELF : static_cast<LONG>(found - children.begin()) + 1;
}

// The client area's IAccessible. Its children are simple elements named by
// child ids 1 to n, not objects of their own. A COM object is deleted only
// by its own Release, so the interface's missing virtual destructor does not
// matter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Accessibility::Client final : public IAccessible {
 public:
  Client(AccessibleWindow& window, const Library& library)
      : window_(&window), library_(library), children_(AccessibleControls(window.Design())) {}
  // After this, every call fails as disconnected.
  void Disconnect() { window_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // The three interfaces form a single inheritance chain, so one pointer serves for all of them.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *object = static_cast<IAccessible*>(this);
      // This reference belongs to the caller, who gives it back with Release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because references_ no longer exists after the delete.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: screen readers call the interface directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // A count of zero announces that there is no type information, in keeping with the E_NOTIMPL
    // of GetTypeInfo.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    // Here and below, outputs are cleared before anything else can fail, so a client that
    // overlooks the error finds null or empty rather than garbage.
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    // Without the lookup the window still works as an object; it just reports no parent.
    if (!library_.object_from_window) return S_FALSE;
    // The window's frame, which the system describes.
    return library_.object_from_window(window_->WindowHandle(), static_cast<DWORD>(OBJID_WINDOW),
                                       __uuidof(IDispatch), reinterpret_cast<void**>(parent));
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    *count = static_cast<LONG>(children_.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    // S_FALSE with a null child tells the client to keep using this object together with the child
    // id. The client area's own id is refused, as it is not a child of itself.
    return control ? S_FALSE : E_INVALIDARG;  // a simple element, no object of its own
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override {
    // Text runs this only after Resolve has succeeded, so window_ is not null inside it.
    return Text(id, name, [this](std::optional<ControlId> control) -> std::wstring {
      if (!control) {
        // The terminator takes one place, so a title is cut at 255 characters. An untitled window
        // leaves the buffer empty, which Text reports as S_FALSE.
        wchar_t title[256] = L"";
        GetWindowTextW(window_->WindowHandle(), title, 256);
        return title;
      }
      const Control& described = window_->Design().controls[*control];
      return Widen(AccessibleName(described));
    });
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT id, BSTR* description) override {
    return Text(id, description, [this](std::optional<ControlId> control) -> std::wstring {
      // Both a control without a tooltip and the client area give an empty string, which reaches
      // the client as S_FALSE and no text.
      return control ? Widen(window_->Design().controls[*control].tooltip) : std::wstring();
    });
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR* value) override { return NoText(value); }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override { return NoText(help); }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override {
    return NoText(shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override {
    if (!role) return E_POINTER;
    SetEmpty(role);
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    // Stands when the id names the client area; a control replaces it below.
    LONG value = ROLE_SYSTEM_CLIENT;
    if (control) {
      switch (window_->Design().controls[*control].access) {
        case Access::Button: value = ROLE_SYSTEM_PUSHBUTTON; break;
        case Access::Text: value = ROLE_SYSTEM_STATICTEXT; break;
        case Access::Graphic: value = ROLE_SYSTEM_GRAPHIC; break;
        case Access::None: return E_INVALIDARG;  // never a child
      }
    }
    SetChild(role, value);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* state) override {
    if (!state) return E_POINTER;
    SetEmpty(state);
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    const HWND window = window_->WindowHandle();
    const bool window_focused = GetFocus() == window;
    // FocusedControl speaks for the time the window has the focus, so it is asked only then.
    // Otherwise `focused` stays empty and no element claims the focus.
    const std::optional<ControlId> focused = window_focused ? window_->FocusedControl() : std::nullopt;
    LONG value = IsWindowVisible(window) ? 0 : STATE_SYSTEM_INVISIBLE;
    // A box the window owns disables it: nothing in it can be chosen then.
    if (!IsWindowEnabled(window)) value |= STATE_SYSTEM_UNAVAILABLE;
    // The client area and a button never both claim the focus: while a button has it, that child
    // is FOCUSED and the client area merely FOCUSABLE. The client area takes it when the window
    // has the focus but no control does.
    if (!control) {
      value |= STATE_SYSTEM_FOCUSABLE | (window_focused && !focused ? STATE_SYSTEM_FOCUSED : 0);
    } else if (window_->Design().controls[*control].access == Access::Button) {
      value |= STATE_SYSTEM_FOCUSABLE | (focused == control ? STATE_SYSTEM_FOCUSED : 0);
    } else {
      value |= STATE_SYSTEM_READONLY;
    }
    SetChild(state, value);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* id) override {
    if (!id) return E_POINTER;
    SetEmpty(id);
    if (!window_) return CO_E_OBJNOTCONNECTED;
    // The variant stays empty here, which together with S_FALSE says that the focus is elsewhere.
    if (GetFocus() != window_->WindowHandle()) return S_FALSE;
    const std::optional<ControlId> focused = window_->FocusedControl();
    // A focused control that is not among the children also comes out as CHILDID_SELF, so the
    // client never gets an id it cannot resolve.
    SetChild(id, focused ? AccessibleChildId(window_->Design(), *focused) : CHILDID_SELF);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* id) override {
    if (!id) return E_POINTER;
    SetEmpty(id);
    return window_ ? DISP_E_MEMBERNOTFOUND : CO_E_OBJNOTCONNECTED;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override {
    if (!action) return E_POINTER;
    *action = nullptr;
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    // True for the client area as well, since IsButton is false when no control is named.
    if (!IsButton(control)) return DISP_E_MEMBERNOTFOUND;
    *action = library_.alloc_string(kPress);
    return *action ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT) override {
    return window_ ? DISP_E_MEMBERNOTFOUND : CO_E_OBJNOTCONNECTED;
  }

  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT id) override {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = *top = *width = *height = 0;
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    RECT rect{};
    // Both branches give client coordinates, so one mapping of the two corners serves for either.
    // The size is taken after the mapping, from the screen corners.
    if (control) {
      rect = window_->ControlRect(*control);
    } else {
      GetClientRect(window_->WindowHandle(), &rect);
    }
    // Physical screen pixels: the launcher is aware of each monitor's DPI.
    MapWindowPoints(window_->WindowHandle(), nullptr, reinterpret_cast<POINT*>(&rect), 2);
    *left = rect.left;
    *top = rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    SetEmpty(end);
    // The direction constants run without a gap from NAVDIR_UP to NAVDIR_LASTCHILD, so two
    // comparisons cover them.
    if (direction < NAVDIR_UP || direction > NAVDIR_LASTCHILD) return E_INVALIDARG;
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(start, &control);
    if (resolved != S_OK) return resolved;
    const auto count = static_cast<LONG>(children_.size());
    // Zero means no target, and the range check below turns it into S_FALSE. With three children,
    // next from 2 gives 3, next from 3 gives 4 and is refused, and previous from 1 gives 0 and is
    // refused. Asking a child for its first or last child leaves 0, as simple elements have none.
    // With no children at all, the client's first child would be 1, which is above the count of 0.
    LONG target = 0;
    if (!control) {
      if (direction == NAVDIR_FIRSTCHILD) target = 1;
      if (direction == NAVDIR_LASTCHILD) target = count;
    } else {
      const LONG child = AccessibleChildId(window_->Design(), *control);
      if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN || direction == NAVDIR_RIGHT)
        target = child + 1;
      if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP || direction == NAVDIR_LEFT)
        target = child - 1;
    }
    if (target < 1 || target > count) return S_FALSE;  // the frame answers for the client's siblings
    SetChild(end, target);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* id) override {
    if (!id) return E_POINTER;
    SetEmpty(id);
    if (!window_) return CO_E_OBJNOTCONNECTED;
    POINT point{x, y};
    ScreenToClient(window_->WindowHandle(), &point);
    RECT client{};
    GetClientRect(window_->WindowHandle(), &client);
    // Points on the title bar or border are not the client area's to answer for.
    if (!PtInRect(&client, point)) return S_FALSE;
    const std::optional<ControlId> hit = window_->ControlAt(point);
    // A control under the point that is not among the children is reported as the client area
    // itself.
    SetChild(id, hit ? AccessibleChildId(window_->Design(), *hit) : CHILDID_SELF);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override {
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    if (!IsButton(control)) return DISP_E_MEMBERNOTFOUND;
    // Press hands control to the window's own code, so nothing read from window_ earlier is used
    // after it.
    window_->Press(*control);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // The control a child id names; none for the client area itself.
  HRESULT Resolve(const VARIANT& id, std::optional<ControlId>* control) const {
    // S_OK promises two things that callers rely on without checking again: window_ is set, and
    // any control returned comes from children_. An empty `control` with S_OK means the client
    // area, not a failure.
    if (!window_) return CO_E_OBJNOTCONNECTED;
    // A child left out, as scripting clients leave it, names the object
    // itself, as it does for the system's own objects.
    const bool omitted = id.vt == VT_EMPTY || (id.vt == VT_ERROR && id.scode == DISP_E_PARAMNOTFOUND);
    if (omitted) {
      control->reset();
      return S_OK;
    }
    if (id.vt != VT_I4) return E_INVALIDARG;
    if (id.lVal == CHILDID_SELF) {
      control->reset();
      return S_OK;
    }
    // Ids start at 1 and the vector at 0: with three children, id 3 reads index 2, while 4 and -1
    // are refused.
    if (id.lVal < 1 || id.lVal > static_cast<LONG>(children_.size())) return E_INVALIDARG;
    *control = children_[static_cast<std::size_t>(id.lVal - 1)];
    return S_OK;
  }

  bool IsButton(std::optional<ControlId> control) const {
    return control && window_->Design().controls[*control].access == Access::Button;
  }

  // The common path of the text properties: clear the output, resolve the id, then let `make`
  // build the string for the control or the client area. An empty string becomes S_FALSE with a
  // null output. Otherwise the client receives a BSTR that it has to free.
  template <typename Make>
  HRESULT Text(const VARIANT& id, BSTR* text, Make make) const {
    if (!text) return E_POINTER;
    *text = nullptr;
    std::optional<ControlId> control;
    const HRESULT resolved = Resolve(id, &control);
    if (resolved != S_OK) return resolved;
    const std::wstring value = make(control);
    if (value.empty()) return S_FALSE;
    *text = library_.alloc_string(value.c_str());
    return *text ? S_OK : E_OUTOFMEMORY;
  }

  // For properties no element has. The id is not even looked at, but a disconnected object still
  // says so.
  HRESULT NoText(BSTR* text) const {
    if (!text) return E_POINTER;
    *text = nullptr;
    return window_ ? DISP_E_MEMBERNOTFOUND : CO_E_OBJNOTCONNECTED;
  }

  // The first reference belongs to the Accessibility that creates the object, and its destructor
  // gives it back.
  LONG references_ = 1;
  // Not owned; null once the window is gone.
  AccessibleWindow* window_;
  const Library& library_;
  // Taken once at creation, so an id keeps naming the same control for as long as a client holds
  // the object.
  const std::vector<ControlId> children_;
};
#pragma GCC diagnostic pop

Accessibility::Accessibility(AccessibleWindow& window) : window_(window) {}

Accessibility::~Accessibility() {
  if (!client_) return;
  // Has to come before Release, which may delete the object. If a client still holds a reference,
  // the object lives on and would otherwise keep pointing at a window that no longer exists.
  client_->Disconnect();
  client_->Release();
}

std::optional<LRESULT> Accessibility::Answer(WPARAM wparam, LPARAM lparam) {
  // Only the low 32 bits of lparam carry the object id. In a 64-bit process 0x00000000FFFFFFFC has
  // to compare equal to OBJID_CLIENT, which is -4, and the cast makes it so.
  if (static_cast<LONG>(lparam) != OBJID_CLIENT) return std::nullopt;
  const Library* library = LoadLibraries();
  if (!library) return std::nullopt;
  if (!client_) client_ = new Client(window_, *library);
  // LresultFromObject takes what references it needs for the client, so the one in client_ is kept
  // and the object can serve the next request.
  return library->lresult_from_object(__uuidof(IAccessible), wparam, static_cast<IAccessible*>(client_));
}

}  // namespace host::win32
