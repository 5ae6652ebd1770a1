/*
 * Builds the Themes page. For each theme from themes::all_themes it makes a bordered card frame
 * holding a title label, a wrapped description, a row of swatch labels and a ttk Apply button,
 * laid out on a two-column grid, and packs the cards top to bottom. The card, its title, its
 * description and its swatch frame carry the card role mark, so the theme walk paints them with
 * the card colour. The swatches carry the keep-colours mark, so they keep their own colours. Each
 * Apply button runs a command held in commands_ that passes the theme's name to the callback.
 * refresh rewrites every title from the theme in force.
 */
#include "vantor/gui/theme_gallery.h"

#include <fmt/format.h>

#include "vantor/gui/themes.h"

namespace vantor::gui::theme_gallery {
namespace {

// Black or white, whichever reads better on the "#rrggbb" colour.
const char* text_on(const std::string& colour) {
  // A missing character counts as '0' and a non-hex one as 0, so a short or malformed colour gives
  // a darker channel instead of an error.
  const auto hex = [&](size_t i) {
    const char c = i < colour.size() ? colour[i] : '0';
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
  };
  const auto channel = [&](size_t i) { return hex(i) * 16 + hex(i + 1); };
  // Perceived brightness from the channels at offsets 1, 3 and 5. For "#0dada6": (299·13 + 587·173
  // + 114·166) / 1000 = 124, which is below 140, so the text is white.
  const int luma = (299 * channel(1) + 587 * channel(3) + 114 * channel(5)) / 1000;
  return luma < 140 ? "#FFFFFF" : "#000000";
}

}  // namespace

ThemeGallery::ThemeGallery(tk::Interp& tk, std::string path, std::function<void(const std::string&)> apply)
    : frame(std::move(path)), tk_(tk), apply_(std::move(apply)) {
  tk_.call("frame", frame, "-padx", 16, "-pady", 12);
  tk_.call("label", frame + ".heading", "-text", "Themes", "-font", themes::title_font(tk_), "-anchor", "w");
  tk_.call("pack", frame + ".heading", "-fill", "x", "-pady", tk::Word::List{0, 10});
  int i = 0;
  for (const auto& theme : themes::all_themes()) {
    // i numbers the cards in theme-list order, giving paths such as ".card0" and ".card1".
    const std::string card = fmt::format("{}.card{}", frame, i++);
    tk_.call("frame", card, "-borderwidth", 1, "-relief", "solid", "-padx", 12, "-pady", 8);
    tk_.marks().set(card, themes::ROLE_MARK, "card");
    tk_.call("label", title(card), "-text", theme->name, "-anchor", "w", "-font", themes::title_font(tk_));
    tk_.call("label", card + ".about", "-text", theme->description, "-anchor", "w", "-justify", "left",
             "-wraplength", 720);
    tk_.call("frame", card + ".swatches");
    // The children get the card mark as well, so the walk gives each of them the card background
    // instead of the window background.
    for (const auto& w : {title(card), card + ".about", card + ".swatches"}) tk_.marks().set(w, themes::ROLE_MARK, "card");
    int s = 0;
    for (const auto& [key, colour] : theme->swatches()) {
      const std::string sw = fmt::format("{}.swatches.s{}", card, s++);
      tk_.call("label", sw, "-text", key, "-bg", colour, "-fg", text_on(colour), "-width", 9, "-pady", 6, "-font",
               tk::Word::List{"Segoe UI", 8});
      tk_.marks().set(sw, themes::KEEP_COLOURS_MARK);
      tk_.call("pack", sw, "-side", "left", "-padx", tk::Word::List{0, 4});
    }
    // The lambda captures the theme name by value. The command object is kept in commands_, and
    // the button refers to it through commands_.back().name().
    commands_.push_back(tk_.command([this, name = theme->name] { apply_(name); }));
    tk_.call("ttk::button", apply_button(card), "-text", "Apply", "-command", commands_.back().name());
    tk_.call("grid", title(card), "-row", 0, "-column", 0, "-sticky", "w");
    // The button spans rows 0 and 1 on the right. Column 0 gets weight 1 below, so the title and
    // the description take any spare width.
    tk_.call("grid", apply_button(card), "-row", 0, "-column", 1, "-rowspan", 2, "-sticky", "e");
    tk_.call("grid", card + ".about", "-row", 1, "-column", 0, "-sticky", "w");
    tk_.call("grid", card + ".swatches", "-row", 2, "-column", 0, "-columnspan", 2, "-sticky", "w", "-pady",
             tk::Word::List{6, 0});
    tk_.call("grid", "columnconfigure", card, 0, "-weight", 1);
    tk_.call("pack", card, "-fill", "x", "-pady", 4);
    cards.emplace_back(theme->name, card);
  }
  // Runs once every card exists, so the card of the theme in force is marked from the start.
  refresh();
}

ThemeGallery::~ThemeGallery() {
  // Destroys the frame only while the interpreter still lives.
  if (tk_.alive()) tk_.try_call("destroy", frame);
}

void ThemeGallery::refresh() {
  // current_theme gives the default theme when none has been applied. Titles are matched by exact
  // name, and only the match gets "  (active)" after it.
  const std::string cur = themes::current_theme(tk_)->name;
  for (const auto& [name, card] : cards)
    tk_.call(title(card), "configure", "-text", name == cur ? name + "  (active)" : name);
}

}  // namespace vantor::gui::theme_gallery
