/*
 * Draws and runs the home screen on one Tk canvas: a photo item holds the artwork, text items sit
 * above it and are moved by tag, and flat rectangles replace the photo when the artwork cannot be
 * drawn. layout_for turns a canvas size into boxes. render reads the look and accent from the
 * current theme, drops cached images when look, accent or size changed, lays out the ground and
 * texts through show_ground, then compose paints the scene. Resizes, theme changes and <Map>
 * events go through render_when_seen, which draws only while the canvas is viewable and otherwise
 * marks it stale. click and hover hit-test against the stored layout_, and hover recomposes from
 * cached card images.
 */
#include "vantor/gui/welcome.h"

#include <algorithm>

#include <fmt/format.h>

#include "vantor/gui/splash_art.h"
#include "vantor/gui/themes.h"
#include "vantor/log.h"
#include "vantor/numeric.h"

namespace vantor::gui::welcome {
namespace {

namespace art = splash_art;
using raster::Box;
using raster::Image;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.welcome"); }

// Floor of the laid-out size: layout_for treats a smaller canvas as 640 x 420.
constexpr int MIN_W = 640, MIN_H = 420;
// compose places each card image at its box corner minus CARD_PAD, and the tile offset inside a
// card image subtracts it too.
constexpr int CARD_PAD = 14;  // margin of each card image (shadow, glow)
// The glass panel image likewise overhangs the panel box by this much on each side.
constexpr int PANEL_PAD = 12;
// Side of the square tile drawn in each card's side panel, centred near the card's glyph text.
constexpr int TILE = 52;
// Delay after each <Configure> before render_when_seen runs.
constexpr int RESIZE_REST_MS = 80;
constexpr const char* TEXT = "#E9F2FB";
constexpr const char* MUTED = "#9DB2C7";
constexpr const char* FALLBACK_ACCENT = "#1FC5FF";
// The second and third cards' accents: warm for the source SET, green for the
// SET at hand.
constexpr std::array<const char*, 2> OTHER_ACCENTS = {"#FF9F2E", "#5FD38A"};

struct CardText {
  const char* title;
  const char* text;
  const char* glyph;
};
// Index order matches the cards and the callbacks in click; the third card's empty text is
// replaced by refresh_text with the SET summary or a placeholder.
constexpr std::array<CardText, 3> CARD_TEXTS = {{
    {"Open a SET", "Browse and edit the SET folder your keyboard saved.", "A"},
    {"Copy from another SET", "Open a second SET beside it and copy entries, banks and sounds.", "B"},
    {"Current SET", "", "\u25B8"},
}};

// A %-field of an event (an integer from Tk); 0 if it is not one.
int field(const tk::Args& a, size_t i) {
  // A missing field or a non-number gives 0, so a malformed event acts as a point at the canvas's
  // top-left corner.
  return i < a.size() ? static_cast<int>(numeric::parse_int(a[i]).value_or(0)) : 0;
}

tk::Word::List font(int size, const char* weight = "normal") { return {"Segoe UI", size, weight}; }

// The look of the artwork in `theme`, and the ground colour under it (what
// shows before the artwork is drawn).
std::string look_of(const themes::Theme& theme) {
  // Flat whenever splash_art reports itself unavailable, whatever the theme; otherwise the theme
  // name alone picks metal or glass.
  return !art::available() ? "flat" : theme.name == "Brimlow" ? "metal" : "glass";
}
const char* ground_of(const std::string& look) { return look == "metal" ? "#0B0F15" : "#081427"; }

std::string accent_of(const themes::Theme& theme) {
  // The _rgb call only checks that the theme's accent parses; if it or the lookup throws, the
  // fixed fallback is used, so compose never gets an unusable accent.
  try {
    const std::string c = theme.colour("accent");
    art::_rgb(c);
    return c;
  } catch (const std::exception&) {
    return FALLBACK_ACCENT;
  }
}

}  // namespace

// Worked size 900 x 560: margin 28, top 124, card_h 201, card_w (900-56-56)/3 = 262, cards start
// at x 28, 318 and 608, splits sit 175 right of each start, the panel spans y 353 to 463, and the
// gear is 838..872 by 28..62.
Layout layout_for(int w, int h) {
  Layout l;
  l.w = std::max(w, MIN_W);
  l.h = std::max(h, MIN_H);
  l.margin = std::max(24, l.w / 32);
  const int m = l.margin;
  const int gap = m;
  const int top = m + 96;
  // The card height is 36 percent of the height, kept between 170 and 230.
  const int card_h = std::clamp(l.h * 36 / 100, 170, 230);
  const int card_w = (l.w - 2 * m - 2 * gap) / 3;
  for (int i = 0; i < 3; ++i) {
    const int x0 = m + i * (card_w + gap);
    l.cards.push_back({x0, top, x0 + card_w, top + card_h});
    // Each card's side panel is at most 96 pixels wide, or a third of the card when narrower.
    l.splits.push_back(x0 + card_w - std::min(96, card_w / 3));
  }
  const int py0 = top + card_h + m;
  // The panel is up to 110 high but stops a margin above the bottom.
  l.panel = {m, py0, l.w - m, std::min(l.h - m, py0 + 110)};
  // Wide, short windows can push the panel's top below the bottom: at 3200 x 420 the margin is
  // 100, the panel top 466 and its bottom 320, so it is forced to 40 high and runs past the
  // canvas.
  if (l.panel.y1 - l.panel.y0 < 40) l.panel.y1 = l.panel.y0 + 40;
  l.gear = {l.w - m - 34, m, l.w - m, m + 34};
  return l;
}

WelcomeScreen::WelcomeScreen(tk::Interp& tk, std::string path, WelcomeOptions options)
    : frame(std::move(path)), tk_(tk), options_(std::move(options)), photo_(tk) {
  tk_.call("frame", frame, "-borderwidth", 0, "-highlightthickness", 0);
  tk_.call("canvas", canvas(), "-borderwidth", 0, "-highlightthickness", 0, "-width", 900, "-height", 560);
  tk_.marks().set(frame, themes::KEEP_COLOURS_MARK);
  tk_.marks().set(canvas(), themes::KEEP_COLOURS_MARK);
  tk_.call("pack", canvas(), "-fill", "both", "-expand", 1);
  const std::string c = canvas();
  // Every item is created at 0,0 and found later by its tag; place_text moves it. The art image is
  // created first, so every text stacks above it.
  tk_.call(c, "create", "image", 0, 0, "-anchor", "nw", "-image", photo_.name(), "-tags", "art");
  tk_.call(c, "create", "text", 0, 0, "-anchor", "nw", "-text", "Brimlow", "-font", font(28, "bold"), "-fill", TEXT,
           "-tags", "title");
  tk_.call(c, "create", "text", 0, 0, "-anchor", "nw", "-text", "Librarian for Korg Pa arranger keyboards", "-font",
           font(12), "-fill", MUTED, "-tags", "subtitle");
  for (size_t i = 0; i < CARD_TEXTS.size(); ++i) {
    tk_.call(c, "create", "text", 0, 0, "-anchor", "nw", "-text", CARD_TEXTS[i].title, "-font", font(14, "bold"),
             "-fill", TEXT, "-tags", fmt::format("card{}title", i));
    tk_.call(c, "create", "text", 0, 0, "-anchor", "nw", "-text", CARD_TEXTS[i].text, "-font", font(10), "-fill",
             MUTED, "-tags", fmt::format("card{}text", i));
    tk_.call(c, "create", "text", 0, 0, "-anchor", "center", "-text", CARD_TEXTS[i].glyph, "-font",
             font(18, "bold"), "-fill", "#FFFFFF", "-tags", fmt::format("card{}glyph", i));
  }
  // Empty until refresh_text fills it with the target summary.
  tk_.call(c, "create", "text", 0, 0, "-anchor", "nw", "-text", "", "-font", font(11, "bold"), "-fill", TEXT, "-tags",
           "target");
  tk_.call(c, "create", "text", 0, 0, "-anchor", "nw", "-text",
           "Ctrl+O opens a SET folder, Ctrl+S saves it. Right-click a slot for its commands.", "-font", font(10),
           "-fill", MUTED, "-tags", "hint");

  // While the window is being resized, draw once it rests: every new size
  // draws a new backdrop.
  bindings_.push_back(tk_.bind(c, "<Configure>", {}, [this] {
    pending_ = tk_.after(RESIZE_REST_MS, [this] { render_when_seen(); });
  }));
  bindings_.push_back(tk_.bind(c, "<Button-1>", {"%x", "%y"}, [this](const tk::Args& a) {
    click(field(a, 0), field(a, 1));
  }));
  bindings_.push_back(tk_.bind(c, "<Motion>", {"%x", "%y"}, [this](const tk::Args& a) {
    hover(field(a, 0), field(a, 1));
  }));
  bindings_.push_back(tk_.bind(c, "<Leave>", {}, [this] { hover(-1, -1); }));
  // A theme change also goes through render_when_seen, so a hidden screen only turns stale.
  bindings_.push_back(tk_.bind(".", themes::THEME_CHANGED_EVENT, {}, [this] { render_when_seen(); }, true));
  // The screen comes into view when its page is selected or the window
  // first maps: every widget's <Map> passes the window's own tag. It draws
  // from a timer, after the events at hand: a window that maps while it is
  // being built may turn to another page before it serves events (a SET
  // opened at start shows its page with the loading overlay), and the
  // artwork would be drawn for nobody.
  bindings_.push_back(tk_.bind(".", "<Map>", {}, [this] {
    // Only a stale screen with no draw already queued schedules one: many widgets map at once and
    // each passes "." its <Map>. The timer checks stale_ and in_view again, because a render since
    // then clears stale_ and a page switch hides the canvas.
    if (stale_ && !seen_.pending()) seen_ = tk_.after(0, [this] {
      if (stale_ && in_view()) render();
    });
  }, true));
  // Until the artwork is drawn the screen shows its ground colour and the
  // texts in their places, never the texts piled up on a grey canvas.
  show_ground(static_cast<int>(tk_.call("winfo", "reqwidth", c).to_int()),
              static_cast<int>(tk_.call("winfo", "reqheight", c).to_int()));
}

void WelcomeScreen::show_ground(int w, int h) {
  // The ground colour follows the theme's look at this moment, not look_, so it matches before any
  // render has run.
  tk_.call(canvas(), "configure", "-background", ground_of(look_of(*themes::current_theme(tk_))));
  // layout_ is replaced here, so hit tests and compose use this size from now on.
  layout_ = layout_for(w, h);
  place_text();
}

// Tk reports a canvas viewable only while it and all its ancestors are mapped.
bool WelcomeScreen::in_view() const { return tk_.call("winfo", "viewable", canvas()).to_bool(); }

void WelcomeScreen::render_when_seen() {
  // The queued resize draw is cancelled first, so a draw made now is not repeated when that timer
  // fires.
  pending_.cancel();
  if (in_view()) {
    render();
    return;
  }
  // Left for the <Map> handler, which draws once the canvas comes into view.
  stale_ = true;
}

WelcomeScreen::~WelcomeScreen() {
  // Timers and bindings go before the frame so that no callback holding this pointer fires
  // afterwards.
  pending_.cancel();
  seen_.cancel();
  bindings_.clear();
  tk_.try_call("destroy", frame);
}

void WelcomeScreen::render() {
  pending_.cancel();
  stale_ = false;
  int w = static_cast<int>(tk_.call("winfo", "width", canvas()).to_int());
  int h = static_cast<int>(tk_.call("winfo", "height", canvas()).to_int());
  if (w <= 1 || h <= 1) {  // not mapped yet: the requested size
    w = static_cast<int>(tk_.call("winfo", "reqwidth", canvas()).to_int());
    h = static_cast<int>(tk_.call("winfo", "reqheight", canvas()).to_int());
  }
  const auto theme = themes::current_theme(tk_);
  const std::string look = look_of(*theme);
  const std::string accent = accent_of(*theme);
  const Layout l = layout_for(w, h);
  // A photo whose width differs from the layout's also forces new art, not only a new look, accent
  // or size.
  const bool new_art = look != look_ || accent != accent_ || l.w != layout_.w || l.h != layout_.h ||
                       photo_.width() != l.w;
  if (new_art) {
    // Cached card images and the backdrop belong to one size and look; emptying them makes compose
    // draw them again on demand.
    cards_.assign(l.cards.size(), {});
    backdrop_.reset();
  }
  // Set before compose, which reads look_ and accent_.
  look_ = look;
  accent_ = accent;
  // The ground and the texts first, on screen while the artwork is drawn: the
  // old artwork (of another size or theme) does not show meanwhile.
  show_ground(w, h);
  const std::string c = canvas();
  if (new_art && look_ != "flat") {
    tk_.call(c, "itemconfigure", "art", "-state", "hidden");
    // Hides the old artwork and lets Tk paint that state before the slow compose blocks the
    // thread.
    tk_.call("update", "idletasks");
  }
  try {
    compose();
  } catch (const std::exception& e) {
    // The artwork is decoration: a failure leaves the flat screen.
    logger()->warn("cannot draw the welcome artwork at {} x {}: {}", l.w, l.h, e.what());
    // The retry with the flat look draws only rectangles; an error in that second compose leaves
    // render.
    look_ = "flat";
    compose();
  }
  // Shown again in every case, since a flat compose clears the photo instead of leaving it hidden.
  tk_.call(c, "itemconfigure", "art", "-state", "normal");
}

void WelcomeScreen::compose() {
  const Layout& l = layout_;
  const std::string c = canvas();
  // Flat rectangles are deleted on every compose, so redrawing or moving from flat to artwork
  // never piles them up.
  tk_.call(c, "delete", "flat");
  if (look_ == "flat") {
    photo_.clear();
    for (size_t i = 0; i < l.cards.size(); ++i) {
      const Box b = l.cards[i];
      tk_.call(c, "create", "rectangle", b.x0, b.y0, b.x1 - 1, b.y1 - 1, "-fill", "#12263f", "-outline",
               hovered_ == static_cast<int>(i) ? accent_ : "#2b4766", "-tags", "flat");
    }
    tk_.call(c, "create", "rectangle", l.panel.x0, l.panel.y0, l.panel.x1 - 1, l.panel.y1 - 1, "-fill", "#102035",
             "-outline", "#2b4766", "-tags", "flat");
    // Lowered under every text item, which were created above the art image.
    tk_.call(c, "lower", "flat");
    return;
  }
  const bool metal = look_ == "metal";
  // Drawn once per size and look, then reused by every compose; the card and panel images are
  // drawn against it.
  if (!backdrop_) backdrop_ = metal ? art::metal_background(l.w, l.h) : art::background(l.w, l.h);
  const Image& bg = *backdrop_;
  // The scene is a copy, so the cached backdrop stays unmarked for later hovers.
  Image scene = bg;
  for (size_t i = 0; i < l.cards.size(); ++i) {
    const Box b = l.cards[i];
    const std::string acc = i == 0 ? accent_ : OTHER_ACCENTS[i - 1];
    const bool glow = hovered_ == static_cast<int>(i);
    // Two cached images per card, plain and glowing: moving between cards reuses them, so only
    // each card's first hover draws a new one.
    auto& slot = cards_[i][glow ? 1 : 0];
    if (!slot) {
      slot = metal ? art::metal_card(bg, b, l.splits[i], acc, 18, 14, CARD_PAD, glow)
                   : art::neon_card(bg, b, {b.x0 + 10, b.y0 + 10, l.splits[i], b.y1 - 10}, acc, 26, 14, CARD_PAD, glow);
      const Image tile = metal ? art::metal_tile({TILE, TILE}, acc) : art::tile({TILE, TILE}, acc, 12);
      const int cx = (l.splits[i] + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
      // Coordinates inside the card image, whose origin is at box corner minus CARD_PAD; for a
      // card at x0 28 with split 203 and x1 290, cx is 246 and the tile lands at x 202.
      raster::composite_at(*slot, tile, cx - TILE / 2 - 4 - (b.x0 - CARD_PAD), cy - TILE / 2 - 2 - (b.y0 - CARD_PAD));
    }
    raster::composite_at(scene, *slot, b.x0 - CARD_PAD, b.y0 - CARD_PAD);
  }
  // The panel and gear are not cached and are redrawn on each compose.
  const Image panel = art::glass(bg, l.panel, 14,
                                 {.alpha = metal ? 18 : 30,
                                  .pad = PANEL_PAD,
                                  .under = std::pair<std::string, double>{accent_, 0.3}});
  raster::composite_at(scene, panel, l.panel.x0 - PANEL_PAD, l.panel.y0 - PANEL_PAD);
  raster::composite_at(scene, *art::gear_icon(l.gear.x1 - l.gear.x0), l.gear.x0, l.gear.y0);
  art::to_photo(photo_, scene);
}

void WelcomeScreen::place_text() {
  const Layout& l = layout_;
  const std::string c = canvas();
  const int m = l.margin;
  tk_.call(c, "coords", "title", m + 4, m + 6);
  tk_.call(c, "coords", "subtitle", m + 8, m + 56);
  for (size_t i = 0; i < l.cards.size(); ++i) {
    const Box b = l.cards[i];
    // Card text wraps before the side panel: with a split 175 right of x0, the width is max(60,
    // 131) = 131.
    const int tx = b.x0 + 26, text_w = std::max(60, l.splits[i] - b.x0 - 44);
    tk_.call(c, "coords", fmt::format("card{}title", i), tx, b.y0 + 46);
    tk_.call(c, "coords", fmt::format("card{}text", i), tx, b.y0 + 78);
    tk_.call(c, "itemconfigure", fmt::format("card{}text", i), "-width", text_w);
    // The glyph is centred on the side panel, which is where compose draws the tile.
    tk_.call(c, "coords", fmt::format("card{}glyph", i), (l.splits[i] + b.x1) / 2, (b.y0 + b.y1) / 2);
  }
  tk_.call(c, "coords", "target", l.panel.x0 + 24, l.panel.y0 + 22);
  tk_.call(c, "coords", "hint", l.panel.x0 + 24, l.panel.y0 + 52);
  // The hint wraps inside the panel with 24 pixels kept on each side.
  tk_.call(c, "itemconfigure", "hint", "-width", std::max(100, l.panel.x1 - l.panel.x0 - 48));
  refresh_text();
}

void WelcomeScreen::refresh_text() {
  // No callback, or an empty summary, shows the placeholder instead.
  const std::string set = options_.set_summary ? options_.set_summary() : "";
  tk_.call(canvas(), "itemconfigure", "card2text", "-text",
           set.empty() ? "No SET is open yet. Open one to see its banks here." : set);
  tk_.call(canvas(), "itemconfigure", "target", "-text",
           options_.target_summary ? options_.target_summary() : std::string());
}

std::optional<int> WelcomeScreen::card_at(int x, int y) const {
  for (size_t i = 0; i < layout_.cards.size(); ++i) {
    const Box b = layout_.cards[i];
    // Boxes are half-open on their far edges, and the (-1, -1) that <Leave> sends matches none of
    // them.
    if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return static_cast<int>(i);
  }
  return std::nullopt;
}

void WelcomeScreen::click(int x, int y) {
  const Box g = layout_.gear;
  // The gear is tested first; its box ends at margin + 34, above the cards, which start at margin
  // + 96.
  if (x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1) {
    if (options_.settings) options_.settings();
    return;
  }
  const auto card = card_at(x, y);
  if (!card) return;
  const std::function<void()>* actions[] = {&options_.open_set, &options_.open_source, &options_.show_set};
  // The array's order is the card order; an unset callback makes the click do nothing.
  if (*actions[*card]) (*actions[*card])();
}

void WelcomeScreen::hover(int x, int y) {
  const Box g = layout_.gear;
  const auto card = card_at(x, y);
  const bool on_gear = x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1;
  tk_.call(canvas(), "configure", "-cursor", card || on_gear ? "hand2" : "");
  // Comparing the optionals means moving within one card, or over no card, redraws nothing.
  if (card == hovered_) return;
  hovered_ = card;
  // look_ stays empty until the first render, since the constructor's show_ground does not set it.
  if (look_.empty()) return;  // no artwork yet
  try {
    compose();
  } catch (const std::exception& e) {
    // A failed redraw on hover is only logged; the previous artwork stays.
    logger()->warn("cannot draw the welcome artwork: {}", e.what());
  }
}

}  // namespace vantor::gui::welcome
