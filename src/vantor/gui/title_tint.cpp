/*
 * Styles the title bars of Tk's windows through the window manager's attribute calls and replaces
 * the standard message boxes with themed Tk dialogs. Two shared singletons drive it: State holds
 * the colours and the remembered root, and Platform holds whether the Windows logic runs, the
 * WindowManager to call and whether the message boxes are already patched. install must run first:
 * it remembers the root and binds "<Map>" on "all" to _on_map, which marks each window with the
 * background it was styled under and calls apply. set_colours validates and stores new colours,
 * then restyles every window that _all_windows finds. _dialog builds a modal toplevel, blocks in
 * tkwait and returns what its callbacks left in a shared cell.
 */
#include "vantor/gui/title_tint.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "vantor/log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantor::gui::title_tint {
namespace {

// Used only for debug messages where the styling of a window is given up.
auto logger() { return log::get("vantor.title_tint"); }

#ifdef _WIN32
// The system's functions, looked up when first needed; a missing library or
// function throws, which apply takes as the end of its styling.
class SystemWindowManager : public WindowManager {
 public:
  uintptr_t get_parent(uintptr_t hwnd) override {
    return reinterpret_cast<uintptr_t>(::GetParent(reinterpret_cast<HWND>(hwnd)));
  }
  int32_t set_window_attribute(uintptr_t hwnd, uint32_t attribute, int32_t value) override {
    using Fn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Static locals: the load and lookup run once, on the first call. A failed lookup stays null
    // for the whole process, so every later call throws and apply logs it.
    static HMODULE dwm = ::LoadLibraryW(L"dwmapi.dll");
    static Fn fn = dwm ? reinterpret_cast<Fn>(::GetProcAddress(dwm, "DwmSetWindowAttribute")) : nullptr;
    if (!fn) throw std::runtime_error("DwmSetWindowAttribute is not available");
    // Passes the address and size of the 4-byte value; the HRESULT comes back as is, 0 meaning
    // success.
    return fn(reinterpret_cast<HWND>(hwnd), attribute, &value, sizeof value);
  }
};
#endif

// windows decides whether apply, the "<Map>" binding and patch_messageboxes do anything; a null wm
// makes apply return early; patched stops patch_messageboxes from installing twice until
// set_platform clears it.
struct Platform {
  bool windows = false;
  std::shared_ptr<WindowManager> wm;
  bool patched = false;  // the message boxes are themed
};

Platform& platform() {
  // Built on the first call: on Windows builds with the system manager, elsewhere with windows
  // false and wm null.
  static Platform p = [] {
    Platform out;
#ifdef _WIN32
    out.windows = true;
    out.wm = std::make_shared<SystemWindowManager>();
#endif
    return out;
  }();
  return p;
}

// Per interpreter: the "<Map>" bindings of install; forgets the root when
// the interpreter goes.
struct RootSlot {
  tk::Interp* interp = nullptr;
  std::vector<tk::Binding> bindings;
  // The bindings go first. The root pointer is cleared only if it still names this interpreter, so
  // a root installed later on another interpreter is kept.
  ~RootSlot() {
    bindings.clear();
    if (interp && _state().root == interp) _state().root = nullptr;
  }
};

// Parses the whole view as base 16, e.g. "1f" gives 31. An empty view, a bad digit or any leftover
// character throws invalid_argument.
int hex_pair(std::string_view s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) throw std::invalid_argument("not a colour");
  return v;
}

// Root or top-level window (any class of one but a menu's).
bool is_window(tk::Interp& tk, const std::string& w) {
  if (w == ".") return true;
  // A path is a top-level exactly when winfo toplevel gives back the path itself.
  if (tk.call("winfo", "toplevel", w).str() != w) return false;
  // Tk menus count as top-levels here, so they are filtered out by class.
  return tk.call("winfo", "class", w).str() != "Menu";
}

// Reads winfo id as hex with an optional "0x" prefix, e.g. "0x1a2b" gives 6699. An empty or
// unreadable id throws runtime_error, which apply catches.
uintptr_t native_id(tk::Interp& tk, const std::string& win) {
  std::string id = tk.call("winfo", "id", win).str();
  if (id.rfind("0x", 0) == 0) id.erase(0, 2);
  uintptr_t v = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v, 16);
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) throw std::runtime_error("no window id");
  return v;
}

}  // namespace

State& _state() {
  // Function-local static, so it exists on first use, including from a RootSlot destructor.
  static State s;
  return s;
}

bool is_win() { return platform().windows; }

void set_platform(bool windows, std::shared_ptr<WindowManager> wm) {
  auto& p = platform();
  p.windows = windows;
  p.wm = std::move(wm);
  // Cleared so the next patch_messageboxes installs again under the new platform.
  p.patched = false;
#ifdef _WIN32
  // (false, null) on a Windows build brings back the system manager; elsewhere it leaves windows
  // false and wm null, which is the system's own answer there.
  if (!windows && !p.wm) {
    p.windows = true;
    p.wm = std::make_shared<SystemWindowManager>();
  }
#endif
}

Rgb _rgb(std::string_view hexc) {
  while (!hexc.empty() && hexc.front() == '#') hexc.remove_prefix(1);
  std::string h(hexc);
  // Short form doubled: "#abc" becomes "aabbcc", giving (170, 187, 204).
  if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
  const auto part = [&](size_t at) { return at < h.size() ? std::string_view(h).substr(at, 2) : std::string_view(); };
  // A part past the end is an empty view, so it throws: "#abcd" fails at the blue part.
  return Rgb{hex_pair(part(0)), hex_pair(part(2)), hex_pair(part(4))};
}

int32_t _colorref(std::string_view hexc) {
  const Rgb c = _rgb(hexc);
  // Red goes in the low byte: "#0B1628" gives r 11, g 22, b 40, so 0x0028160B.
  return static_cast<int32_t>(static_cast<uint32_t>(c.red) | static_cast<uint32_t>(c.green) << 8 |
                              static_cast<uint32_t>(c.blue) << 16);
}

bool _is_dark(std::string_view hexc) {
  const Rgb c = _rgb(hexc);
  // For the default "#0B1628": 3.289 + 12.914 + 4.56 = 20.76, below 128, so dark.
  const double lum = (0.299 * c.red + 0.587 * c.green) + 0.114 * c.blue;
  return lum < 128;
}

void apply(tk::Interp& tk, const std::string& win) {
  if (!is_win()) return;
  // Any exception from here on, from Tk or the manager, is logged and ends only this window's
  // styling.
  try {
    auto wm = platform().wm;
    if (!wm) return;
    tk.update_idletasks();
    const uintptr_t id = native_id(tk, win);
    uintptr_t handle = wm->get_parent(id);
    // With no parent the window's own id is styled.
    if (handle == 0) handle = id;
    const State& st = _state();
    const int32_t dark = _is_dark(st.bg) ? 1 : 0;
    // A nonzero result under attribute 20 leads to one retry under 19 with the same flag; the
    // result of the retry is not checked.
    if (wm->set_window_attribute(handle, ATTR_DARK_MODE, dark) != 0)
      wm->set_window_attribute(handle, ATTR_DARK_MODE_OLD, dark);
    wm->set_window_attribute(handle, ATTR_CAPTION_COLOUR, _colorref(st.bg));
    wm->set_window_attribute(handle, ATTR_TEXT_COLOUR, _colorref(st.fg));
  } catch (const std::exception& e) {
    logger()->debug("title bar of {} left as it is: {}", win, e.what());
  }
}

void _on_map(tk::Interp& tk, const std::string& win) {
  try {
    if (!is_window(tk, win)) return;
    const std::string bg = _state().bg;
    // The mark holds the background this window was last styled under. A window mapped again under
    // the same background is skipped; after a colour change it is styled again.
    if (tk.marks().get(win, DARK_DONE_MARK) == bg) return;
    // Set before apply, so a failing apply is not retried on later maps under the same background.
    tk.marks().set(win, DARK_DONE_MARK, bg);
    apply(tk, win);
  } catch (const std::exception& e) {
    logger()->debug("map of {}: {}", win, e.what());
  }
}

void install(tk::Interp& root) {
  // Remembered before the platform check, so set_colours knows the root on every platform.
  _state().root = &root;
  auto& slot = root.slot<RootSlot>();
  slot.interp = &root;
  if (!is_win()) return;
  slot.bindings.push_back(
      root.bind("all", "<Map>", {"%W"}, [&root](const tk::Args& a) { _on_map(root, a.at(0)); }, true));
  // Styles the root now, since it may already be mapped before the binding exists.
  apply(root, ".");
}

// Iterative walk with a stack popped from the back, so the last child is seen first. It also
// descends through children that are not windows, because a top-level can sit below a frame. "."
// is added up front and never pushed, so it is listed once.
std::vector<std::string> _all_windows(tk::Interp& root) {
  std::vector<std::string> out = {"."};
  std::vector<std::string> stack = root.call("winfo", "children", ".").to_list();
  while (!stack.empty()) {
    const std::string w = std::move(stack.back());
    stack.pop_back();
    if (is_window(root, w)) out.push_back(w);
    for (auto& c : root.call("winfo", "children", w).to_list()) stack.push_back(std::move(c));
  }
  return out;
}

void set_colours(std::string_view bg, std::string_view fg) {
  try {
    // Both colours are checked before anything changes; an unreadable one leaves the old pair and
    // returns quietly.
    _rgb(bg);
    _rgb(fg);
  } catch (const std::exception&) {
    return;
  }
  State& st = _state();
  st.bg = std::string(bg);
  st.fg = std::string(fg);
  if (!st.root || !is_win()) return;
  tk::Interp& root = *st.root;
  for (const auto& w : _all_windows(root)) {
    try {
      // The mark is set before apply so the "<Map>" handler does not restyle this window under the
      // same background. Each window has its own try, so one failure does not stop the rest.
      root.marks().set(w, DARK_DONE_MARK, st.bg);
      apply(root, w);
    } catch (const std::exception& e) {
      logger()->debug("restyling {}: {}", w, e.what());
    }
  }
}

// ------------------------------------------------------------ message boxes

namespace {

struct Symbol {
  std::string_view kind, glyph, colour;
};
// Looked up by kind in _dialog; an unknown kind keeps the first entry, "info".
constexpr Symbol SYMBOLS[] = {
    {"info", "\u2139", "#4FC3F7"},
    {"warning", "\u26A0", "#F5B041"},
    {"error", "\u2716", "#FF5C5C"},
    {"question", "?", "#4FC3F7"},
};

}  // namespace

std::optional<std::string> _dialog(tk::Interp& tk, std::string_view kind, const std::string& title,
                                   const std::string& message, const std::vector<Button>& buttons,
                                   std::string_view default_value, const std::string& parent_in) {
  // Throws before any window is created.
  if (buttons.empty()) throw std::invalid_argument("a dialog needs a button");
  const std::string parent = parent_in.empty() ? "." : parent_in;
  const std::string bg = _state().bg, fg = _state().fg;
  // The dialog path is a child of the parent, e.g. parent ".main" gives ".main." plus a unique
  // name; the root gives "." plus the name with no doubled dot.
  const std::string top = (parent == "." ? "." : parent + ".") + tk.unique_name("vtr_msg");
  tk.call("toplevel", top, "-background", bg);
  tk.call("wm", "title", top, title);
  tk.call("wm", "resizable", top, 0, 0);
  // try_call: a parent whose toplevel cannot be used leaves the dialog not transient.
  tk.try_call("wm", "transient", top, tk.call("winfo", "toplevel", parent).str());

  Symbol sym = SYMBOLS[0];
  for (const auto& s : SYMBOLS)
    if (s.kind == kind) sym = s;
  const std::string body = top + ".body";
  tk.call("frame", body, "-background", bg);
  tk.call("pack", body, "-fill", "both", "-expand", 1, "-padx", 18, "-pady", tk::Word::List{16, 8});
  tk.call("label", body + ".symbol", "-text", sym.glyph, "-background", bg, "-foreground", sym.colour, "-font",
          tk::Word::List{"Segoe UI", 22, "bold"});
  tk.call("pack", body + ".symbol", "-side", "left", "-anchor", "n", "-padx", tk::Word::List{0, 14});
  tk.call("label", body + ".message", "-text", message, "-background", bg, "-foreground", fg, "-justify", "left",
          "-wraplength", 420, "-font", tk::Word::List{"Segoe UI", 10});
  tk.call("pack", body + ".message", "-side", "left", "-anchor", "w");

  struct Cell {
    std::optional<std::string> result;
  };
  auto cell = std::make_shared<Cell>();
  // A question starts out holding the last button's value, which is returned if the window is
  // destroyed without any button, Escape or close; other kinds start empty.
  if (kind == "question") cell->result = buttons.back().value;
  std::vector<tk::Command> commands;
  std::vector<tk::Binding> bindings;
  // Records the value and destroys the dialog, which ends the tkwait below. The cell is shared so
  // the callbacks and _dialog see the same result.
  const auto done = [&tk, cell, top](std::optional<std::string> v) {
    cell->result = std::move(v);
    tk.try_call("destroy", top);
  };

  const std::string bar = top + ".bar";
  tk.call("frame", bar, "-background", bg);
  tk.call("pack", bar, "-fill", "x", "-padx", 18, "-pady", tk::Word::List{4, 14});
  // Runs from the last button to the first, each packed at the right, so on screen they read in
  // list order: for Yes, No, No is packed first at the far right and Yes to its left. The path
  // keeps the list index.
  for (size_t i = buttons.size(); i-- > 0;) {
    const Button& b = buttons[i];
    const std::string path = fmt::format("{}.b{}", bar, i);
    // Commands and bindings are kept in local vectors so they stay registered until _dialog
    // returns, after the window is gone.
    commands.push_back(tk.command([done, v = b.value] { done(v); }));
    tk.call("button", path, "-text", b.caption, "-width", 9, "-command", commands.back().name(), "-background",
            "#163861", "-foreground", "#FFFFFF", "-activebackground", "#1F5A96", "-activeforeground", "#FFFFFF",
            "-relief", "flat", "-font", tk::Word::List{"Segoe UI", 9, "bold"}, "-cursor", "hand2");
    tk.call("pack", path, "-side", "right", "-padx", tk::Word::List{6, 0});
    // Only a button whose value equals default_value gets focus and the Return key; with no match,
    // Return does nothing.
    if (b.value == default_value) {
      tk.call("focus", path);
      bindings.push_back(tk.bind(top, "<Return>", {}, [done, v = b.value] { done(v); }));
    }
  }
  std::optional<std::string> esc;
  const auto captioned = [&](std::string_view c) -> const Button* {
    for (const auto& b : buttons)
      if (b.caption == c) return &b;
    return nullptr;
  };
  // Escape and the close button give Cancel's value, else No's, else the only button's, else none:
  // Yes/No/Cancel gives "cancel", Yes/No gives "no", OK alone gives "ok".
  if (const auto* c = captioned("Cancel")) esc = c->value;
  else if (const auto* n = captioned("No")) esc = n->value;
  else if (buttons.size() == 1) esc = buttons.front().value;
  bindings.push_back(tk.bind(top, "<Escape>", {}, [done, esc] { done(esc); }));
  commands.push_back(tk.command([done, esc] { done(esc); }));
  tk.call("wm", "protocol", top, "WM_DELETE_WINDOW", commands.back().name());

  tk.update_idletasks();
  try {
    const int64_t px = tk.call("winfo", "rootx", parent).to_int(), py = tk.call("winfo", "rooty", parent).to_int();
    const int64_t pw = tk.call("winfo", "width", parent).to_int(), ph = tk.call("winfo", "height", parent).to_int();
    const int64_t tw = tk.call("winfo", "reqwidth", top).to_int(), th = tk.call("winfo", "reqheight", top).to_int();
    // Centred across, a third of the way down, with negative offsets clamped to 0: parent 800x600,
    // dialog 400x150 gives x = px + 200, y = py + 150.
    const int64_t x = px + std::max<int64_t>(0, (pw - tw) / 2), y = py + std::max<int64_t>(0, (ph - th) / 3);
    tk.call("wm", "geometry", top, fmt::format("+{}+{}", x, y));
  } catch (const std::exception&) {
  }
  // Styled after placement and before the grab, which makes the dialog modal.
  apply(tk, top);
  tk.try_call("grab", "set", top);
  // Blocks, processing events, until the dialog window is destroyed.
  tk.try_call("tkwait", "window", top);
  return cell->result;
}

std::string ThemedDialogs::message(const tk::MessageBox& box) {
  using tk::MessageKind;
  std::string_view kind = "info";
  std::vector<Button> buttons = {{"OK", "ok"}};
  std::string def = "ok";
  switch (box.kind) {
    case MessageKind::info: break;
    case MessageKind::warning: kind = "warning"; break;
    case MessageKind::error: kind = "error"; break;
    case MessageKind::question:
    case MessageKind::yes_no:
      kind = "question", buttons = {{"Yes", "yes"}, {"No", "no"}}, def = "yes";
      break;
    // def stays "ok", so OK gets focus and Return.
    case MessageKind::ok_cancel: kind = "question", buttons = {{"OK", "ok"}, {"Cancel", "cancel"}}; break;
    case MessageKind::retry_cancel:
      kind = "warning", buttons = {{"Retry", "retry"}, {"Cancel", "cancel"}}, def = "retry";
      break;
    case MessageKind::yes_no_cancel:
      kind = "question", buttons = {{"Yes", "yes"}, {"No", "no"}, {"Cancel", "cancel"}}, def = "yes";
      break;
  }
  // The detail follows the message after a blank line.
  const std::string text = box.detail.empty() ? box.message : box.message + "\n\n" + box.detail;
  const auto result = _dialog(tk_, kind, box.title, text, buttons, def, box.parent);
  // A box whose window went another way: "ok" for a plain message, else the
  // answer that changes nothing.
  return result ? *result : (buttons.size() == 1 ? "ok" : buttons.back().value);
}

void patch_messageboxes(tk::Interp& root) {
  auto& p = platform();
  if (!is_win() || p.patched) return;
  // The plain Tk dialogs become the inner object, so file dialogs and text prompts stay Tk's own.
  tk::set_dialogs(std::make_shared<ThemedDialogs>(root, std::make_shared<tk::TkDialogs>(root)));
  p.patched = true;
}

}  // namespace vantor::gui::title_tint
