#pragma once
// Title bars in the theme's colours, and themed message boxes, on Windows.
//
// On Windows the Desktop Window Manager draws the title bars of Tk's
// windows; apply asks it for dark or light frame mode (from the background
// colour) and for the caption and caption text colours. install styles the
// root and, through a "<Map>" binding on "all", every top-level window when
// it is first shown (and again when shown under a new background);
// set_colours takes the theme's colours and restyles every open window.
// patch_messageboxes swaps the standard message boxes for themed dialogs.
//
// On other systems the module only keeps the colours and the root:
// apply, the binding and patch_messageboxes do nothing, and the message
// boxes stay Tk's own, behind the tk::Dialogs seam with the results callers
// expect. The window-manager calls are compiled on Windows only; elsewhere
// tests reach the Windows logic through a fake WindowManager (set_platform).
//
// Styling never fails its caller: a failing request, a missing system
// library or a window that is gone ends the styling of that window quietly.
// Everything runs on the Tk thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/tk/dialogs.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::title_tint {

// The mark with the background a window's title bar was last styled under.
inline constexpr const char* DARK_DONE_MARK = "_vtr_dark_done";

// Window attributes of the window manager by number.
inline constexpr uint32_t ATTR_DARK_MODE = 20;
inline constexpr uint32_t ATTR_DARK_MODE_OLD = 19;
inline constexpr uint32_t ATTR_CAPTION_COLOUR = 35;
inline constexpr uint32_t ATTR_TEXT_COLOUR = 36;

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "#rrggbb" or "#rgb" (leading "#" characters dropped, either case, digits
// after the sixth ignored). Throws std::invalid_argument otherwise.
Rgb _rgb(std::string_view hexc);
// The window manager's colour value 0x00BBGGRR.
int32_t _colorref(std::string_view hexc);
// Luminance 0.299 r + 0.587 g + 0.114 b below 128.
bool _is_dark(std::string_view hexc);

// GetParent and DwmSetWindowAttribute, as apply uses them.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // The parent window's handle, 0 for none.
  virtual uintptr_t get_parent(uintptr_t hwnd) = 0;
  // Sets a 4-byte attribute; 0 on success. May throw (a missing function).
  virtual int32_t set_window_attribute(uintptr_t hwnd, uint32_t attribute, int32_t value) = 0;
};

// The shared state: caption colours and the remembered root.
struct State {
  std::string bg = "#0B1628";
  std::string fg = "#D9EDFF";
  tk::Interp* root = nullptr;  // remembered by install, forgotten when it goes
};
State& _state();

// True on Windows (or as set_platform says).
bool is_win();
// For tests: runs the Windows logic with `wm`; (false, null) restores the
// system's own answer. Also forgets the patch of the message boxes.
void set_platform(bool windows, std::shared_ptr<WindowManager> wm);

// Styles the title bar of `win` (the root "." or a top-level window).
void apply(tk::Interp& tk, const std::string& win);
// The "<Map>" handler for window `win`.
void _on_map(tk::Interp& tk, const std::string& win);
// Remembers the root; on Windows binds _on_map and styles the root.
void install(tk::Interp& root);
// The root, then every top-level window below it (depth first, last child first).
std::vector<std::string> _all_windows(tk::Interp& root);
// Takes new caption colours (both readable, else nothing changes) and, on
// Windows with a root, restyles and marks every window.
void set_colours(std::string_view bg, std::string_view fg);

// One button of a themed dialog: its caption and what choosing it gives.
struct Button {
  std::string caption;
  std::string value;  // the tk::Dialogs result text ("ok", "yes", "no", "cancel", "retry")
};
// The themed modal dialog: kind "info", "warning", "error" or "question";
// returns the chosen button's value, the Escape value for Escape and the
// close button, and for a window destroyed in another way the last button's
// value for a question, else none.
std::optional<std::string> _dialog(tk::Interp& tk, std::string_view kind, const std::string& title,
                                   const std::string& message, const std::vector<Button>& buttons,
                                   std::string_view default_value, const std::string& parent = "");

// Message boxes through _dialog, file dialogs through `inner`.
class ThemedDialogs : public tk::Dialogs {
 public:
  ThemedDialogs(tk::Interp& tk, std::shared_ptr<tk::Dialogs> inner) : tk_(tk), inner_(std::move(inner)) {}
  std::string message(const tk::MessageBox& box) override;
  std::optional<std::string> open_file(const tk::FileDialog& d) override { return inner_->open_file(d); }
  std::optional<std::string> save_file(const tk::FileDialog& d) override { return inner_->save_file(d); }
  std::optional<std::string> choose_folder(const tk::FileDialog& d) override { return inner_->choose_folder(d); }
  std::optional<std::string> ask_text(const tk::TextPrompt& p) override { return inner_->ask_text(p); }

 private:
  tk::Interp& tk_;
  std::shared_ptr<tk::Dialogs> inner_;
};

// On Windows, once: every later message box through tk::dialogs() is the
// themed dialog. Elsewhere nothing changes.
void patch_messageboxes(tk::Interp& root);

}  // namespace vantor::gui::title_tint
