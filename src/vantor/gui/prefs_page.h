#pragma once
// The settings page of the main window: a header bar with "Home", a tab bar
// and three tabs. "Language" lists the interface languages and switches the
// language (stored under "language" in the settings store), "Themes" lists the
// offered themes and asks the window to apply one, and "Menu" shows every
// command of the window's menu bar as a clickable row.
//
// The page colours itself: every widget it makes when it is built carries the
// keep-colours mark, so a theme change leaves it as it is. It changes nothing
// of the window itself; it asks its host (PrefsHost) for that. After a
// language switch the host's rebuild_for_language runs once from Tk's idle
// queue, however many switches came before it.
//
// One page per frame path, on the Tk thread only; it must go before its
// interpreter and before its host.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/i18n.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::prefs_page {

// What the page needs of the application window.
class PrefsHost {
 public:
  virtual ~PrefsHost();
  // The window's Tk root.
  virtual tk::Interp& root_interp() = 0;
  // Path of the window's menu bar (a Tk menu).
  virtual std::string menubar_path() const = 0;
  // Brings the window back to its home screen.
  virtual void go_home() = 0;
  // Applies and keeps a theme; the host calls refresh_themes afterwards.
  virtual void set_theme(std::string_view name) = 0;
  // Shows the window's Themes page with the previews.
  virtual void show_themes_tab() = 0;
  // Makes the rest of the window follow the interface language.
  virtual void rebuild_for_language() = 0;
};

// Colours of the Language tab.
inline constexpr const char* PANEL = "#242424";
inline constexpr const char* BORDER = "#3a3a3a";
inline constexpr const char* ORANGE = "#FF6B00";
inline constexpr const char* GOLD = "#FFB300";
inline constexpr const char* WHITE = "#FFFFFF";
inline constexpr const char* GREY = "#666666";
inline constexpr const char* LGREY = "#AAAAAA";
// Colours of the frame and of the Themes and Menu tabs.
inline constexpr const char* APP_BG = "#081427";
inline constexpr const char* APP_PANEL = "#0F2038";
inline constexpr const char* APP_TEXT = "#D9EDFF";
inline constexpr const char* APP_TEXT2 = "#8CB4D9";
inline constexpr const char* APP_ACC = "#1FC5FF";

// The step in canvas units of one wheel event: X11's buttons 4 (up) and 5
// (down), else the wheel delta in notches of 120, never 0.
int wheel_step(std::optional<int64_t> num, std::optional<int64_t> delta);

class PrefsPage {
 public:
  // The tab keys, in tab-bar order.
  static constexpr std::string_view TABS[] = {"language", "themes", "menu"};

  // Builds the page in a new frame `frame` inside `parent` (not placed: the
  // host packs or adds it) and shows the Language tab. Tk errors reach the
  // caller.
  PrefsPage(PrefsHost& win, const std::string& parent);
  ~PrefsPage();
  PrefsPage(const PrefsPage&) = delete;
  PrefsPage& operator=(const PrefsPage&) = delete;

  // One text registered for re-translation.
  struct Translated {
    std::string widget;
    std::string key;
    i18n::Fields fields;
    bool operator==(const Translated&) const = default;
  };
  // One row of the Language tab.
  struct LangRow {
    std::string row, name, mark;
  };

  PrefsHost& win;
  tk::Interp& root;
  const std::string frame;
  std::vector<Translated> _tl;
  std::string tab_bar;
  std::string host;
  std::vector<std::pair<std::string, std::string>> tab_btns;  // key -> tab button, in TABS order
  std::vector<std::pair<std::string, std::string>> pages;     // key -> page frame, in TABS order
  std::optional<std::string> current;                         // the tab last shown

  // Language tab.
  std::string sel_lbl;
  std::string lang_canvas;
  std::vector<std::pair<std::string, LangRow>> lang_rows;  // code -> row, in ALL_LANGUAGES order
  std::optional<std::string> chosen;                       // the code of the last select_language
  // Themes tab.
  std::string theme_active_lbl;
  std::vector<std::pair<std::string, std::string>> theme_rows;  // theme name -> row label
  // Menu tab: command label -> runs that menu entry (a later label replaces
  // an earlier one).
  std::map<std::string, std::function<void()>, std::less<>> menu_cmds;

  // Shows the page of tab `key` and marks its button. A key that is not one
  // of TABS throws std::out_of_range, with every page unpacked and the
  // buttons unchanged.
  void show(std::string_view key);
  // Registers `widget`'s text for re-translation, then sets it.
  void _t(const std::string& widget, std::string_view key, const i18n::Fields& fields = {});
  // `widget` and all its descendants, depth first, in Tk's order.
  static std::vector<std::string> _all(tk::Interp& root, const std::string& widget);

  // Makes `c` the interface language: stores it under "language", switches
  // the translations ("en" when `c` has no pack), repaints the list,
  // re-labels the translated texts and, with `rebuild`, queues the host's
  // rebuild_for_language (one queued at a time). Failures of the settings
  // store reach the caller.
  void select_language(std::string_view c, bool rebuild = true);
  void _paint_lang(std::string_view c);
  void _hover(std::string_view code, bool on);
  // Scrolls the language list for a wheel event; gives "break".
  std::string wheel(std::optional<int64_t> num, std::optional<int64_t> delta);

  // Repaints the Themes tab for the active theme of the root.
  void refresh_themes();

  // True while a rebuild waits in the idle queue.
  bool rebuild_pending() const { return rebuild_.pending(); }

 private:
  void _build_language(const std::string& p1);
  void _build_themes(const std::string& parent);
  void _build_menu(const std::string& parent);
  void _menu_items(const std::string& col, const std::string& menu);
  std::string page(std::string_view key) const;
  std::string tab_button(std::string_view key) const;
  // A new child path of `parent`.
  std::string child(const std::string& parent, std::string_view name);
  void on(const std::string& widget, const std::string& event, std::function<void()> fn);

  std::vector<tk::Binding> bindings_;
  tk::Timer rebuild_;
  int serial_ = 0;
};

}  // namespace vantor::gui::prefs_page
