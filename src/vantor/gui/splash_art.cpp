/*
 * Draws the splash screen's artwork as RGBA images with the raster helpers: flat and brushed-metal
 * backgrounds, frosted glass panels, neon and metal cards, tiles and a gear icon, and copies
 * finished images into a Tk photo. Colours arrive as hex strings parsed by _rgb, which throws
 * ArtError on bad text. Backgrounds, the gear and brushed textures are built once per argument set
 * and held as shared const images in small least-recently-used caches; cards, glass and tiles are
 * redrawn on every call. The card and glass builders share one order: crop the background grown by
 * pad, composite a blurred halo or shadow, paste a masked face, then stroke outlines on top.
 */
#include "vantor/gui/splash_art.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <numbers>
#include <tuple>

#include <fmt/format.h>

#include "vantor/numeric.h"
#include "vantor/tk/photo.h"

namespace vantor::gui::splash_art {
namespace {

using numeric::floor_div;
using raster::fill;
using raster::outline;

// trunc(x) of the artwork's arithmetic.
int trunc(double x) { return static_cast<int>(x); }

// Rounds towards negative infinity, unlike /: fdiv(-7, 3) is -3 where -7 / 3 is -2, which matters
// for the negative offsets in metal_tile.
int fdiv(int a, int b) { return static_cast<int>(floor_div(a, b)); }

// Only alpha is clamped to 0..255; the colour channels are cast as they are, so callers keep them
// in range.
Rgba rgba(Rgb c, int a) {
  return {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
          static_cast<uint8_t>(std::clamp(a, 0, 255))};
}

// Results kept by argument values, least recently used dropped first. A
// failed build leaves nothing behind.
template <class Key>
class Cache {
 public:
  explicit Cache(size_t capacity) : capacity_(capacity) {}
  template <class Make>
  ImagePtr get(const Key& key, Make make) {
    // The search is linear, which suits the capacities of 4 to 64 used here; a hit moves to the
    // front as most recently used.
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == key) {
        items_.splice(items_.begin(), items_, it);
        return items_.front().second;
      }
    ImagePtr image = std::make_shared<const Image>(make());
    items_.emplace_front(key, image);
    // With capacity 8, storing a ninth distinct key drops the entry used longest ago.
    if (items_.size() > capacity_) items_.pop_back();
    return image;
  }

 private:
  size_t capacity_;
  std::list<std::pair<Key, ImagePtr>> items_;
};

// A transparent layer whose rows 0 to h // 2 - 1 are white at the sheen's
// alpha, fading towards the middle.
Image sheen_layer(int w, int h, int peak) {
  // The layer starts fully transparent, so only the upper half carries any white.
  Image layer(w, h);
  for (int y = 0; y < fdiv(h, 2); ++y) raster::line(layer, {{0, double(y)}, {double(w), double(y)}},
                                                     {255, 255, 255, static_cast<uint8_t>(_sheen_alpha(peak, y, h))});
  return layer;
}

Image blurred(const Image& im, double radius) { return raster::gaussian_blur(im, radius); }

}  // namespace

// Always true: the artwork needs nothing beyond this module.
bool available() { return true; }

Rgb _rgb(std::string_view h) {
  const std::string_view text = h;
  while (!h.empty() && h.front() == '#') h.remove_prefix(1);
  auto digit = [&](size_t i) {
    if (i >= h.size()) throw ArtError(fmt::format("not a colour: \"{}\" (needs six hex digits)", text));
    const char c = h[i];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw ArtError(fmt::format("not a colour: \"{}\" ('{}' is not a hex digit)", text, c));
  };
  Rgb out{};
  // Each pair forms one channel: "#1a2B3c" gives {26, 43, 60}.
  for (size_t k = 0; k < 3; ++k) out[k] = digit(2 * k) * 16 + digit(2 * k + 1);
  return out;
}

ImagePtr background(int w, int h, std::string_view colour) {
  static Cache<std::tuple<int, int, std::string>> cache(8);
  // The colour text is part of the key as given, so "#fff000" and "fff000" are cached separately.
  return cache.get({w, h, std::string(colour)}, [&] { return Image(w, h, rgba(_rgb(colour), 255)); });
}

Mask _round_mask(Size size, int r) {
  Mask m(size.w, size.h, 0);
  // The corners are inclusive, so the mask covers every pixel of the w by h area.
  raster::rounded_rectangle(m, {0, 0, size.w - 1, size.h - 1}, r, fill(uint8_t{255}));
  return m;
}

int _sheen_alpha(int peak, int y, int h) {
  if (y < 0 || y >= fdiv(h, 2)) return 0;
  // With peak 16 and h 20 the sheen spans 10 rows: y 0 gives 16, y 5 gives 8, y 9 gives 1, and y
  // 10 is caught by the guard above.
  return trunc(peak * (1 - y / (h / 2.0)));
}

Image glass(const Image& bg, Box box, int radius, const GlassOptions& o) {
  const int w = box.x1 - box.x0, h = box.y1 - box.y0, pad = o.pad;
  // The result is the box grown by pad on every side, and the face is later placed at (pad, pad).
  Image out = bg.crop({box.x0 - pad, box.y0 - pad, box.x1 + pad, box.y1 + pad});
  // A glow given as an empty string counts as no glow.
  const bool glow = o.glow && !o.glow->empty();
  std::optional<Rgb> glow_rgb;
  if (glow) {
    glow_rgb = _rgb(*o.glow);
    Image halo(out.width(), out.height());
    // The halo ring sits 3 px outside the face and is blurred by at least 4, or pad/2 when that is
    // larger.
    raster::rounded_rectangle(halo, {pad - 3, pad - 3, pad + w + 2, pad + h + 2}, radius + 3,
                              outline(rgba(*glow_rgb, 230), 5));
    raster::composite(out, blurred(halo, std::max(4, fdiv(pad, 2))));
  }
  Image frost = blurred(bg.crop(box), 10);
  raster::composite(frost, Image(w, h, rgba({o.tint, o.tint, o.tint}, o.alpha)));
  raster::composite(frost, sheen_layer(w, h, 16));
  if (o.bar) raster::rectangle(frost, {0, 0, w, o.bar->second}, fill(rgba(_rgb(o.bar->first), 255)));
  if (o.under)
    raster::rectangle(frost, {trunc(w * (1 - o.under->second)), h - 4, w, h}, fill(rgba(_rgb(o.under->first), 255)));
  // A glowing panel is edged in its glow colour at full alpha with a 2 px stroke; otherwise the
  // border option is drawn at 1 px.
  const Rgba edge = glow ? rgba(*glow_rgb, 255) : o.border;
  raster::paste(out, frost, pad, pad, _round_mask({w, h}, radius));
  raster::rounded_rectangle(out, {pad, pad, pad + w - 1, pad + h - 1}, radius, outline(edge, glow ? 2 : 1));
  return out;
}

Image tile(Size size, std::string_view colour, int radius) {
  const int w = size.w, h = size.h;
  const Rgb col = _rgb(colour);
  Image img(w + 8, h + 8);
  Image shadow(w + 8, h + 8);
  // The shadow sits 2 px lower than the face, which is pasted at (4, 2), and the 8 px margin
  // leaves room for its blur.
  raster::rounded_rectangle(shadow, {4, 6, w + 4, h + 6}, radius, fill(Rgba{0, 0, 0, 110}));
  raster::composite(img, blurred(shadow, 3));
  Image face(w, h, rgba(col, 255));
  raster::composite(face, sheen_layer(w, h, 40));
  raster::paste(img, face, 4, 2, _round_mask({w, h}, radius));
  return img;
}

Image neon_card(const Image& bg, Box outer, Box inner, std::string_view accent, int bar_h, int radius, int pad,
                bool glow) {
  const int X0 = outer.x0 - pad, Y0 = outer.y0 - pad;
  Image img = bg.crop({X0, Y0, outer.x1 + pad, outer.y1 + pad});
  const Rgb acc = _rgb(accent);
  // Converts to canvas coordinates and makes the right and bottom edges inclusive for the raster
  // calls.
  auto rel = [&](Box b) { return Box{b.x0 - X0, b.y0 - Y0, b.x1 - X0 - 1, b.y1 - Y0 - 1}; };
  const Box o = rel(outer), i = rel(inner);
  const int ow = outer.x1 - outer.x0, oh = outer.y1 - outer.y0;
  const int iw = inner.x1 - inner.x0, ih = inner.y1 - inner.y0;
  // With radius 12 and bar_h 20 this gives r2 10, t 6 and cr 20.
  const int r2 = std::max(4, radius - 2);
  const int t = std::max(3, trunc(bar_h * 0.32));
  const int cr = std::max(6, bar_h);

  Image halo(img.width(), img.height());
  raster::rounded_rectangle(halo, o, radius + 2, outline(rgba(acc, glow ? 230 : 120), glow ? 6 : 3));
  raster::composite(img, blurred(halo, glow ? std::max(3, fdiv(pad, 2)) : std::max(3, fdiv(pad, 3))));

  Image frost = blurred(bg.crop(outer), 10);
  raster::composite(frost, Image(ow, oh, rgba(acc, glow ? 22 : 14)));
  raster::composite(frost, sheen_layer(ow, oh, 14));
  raster::paste(img, frost, o.x0, o.y0, _round_mask({ow, oh}, radius));

  Image overlay(img.width(), img.height());
  raster::paste(overlay, Rgba{255, 255, 255, static_cast<uint8_t>(glow ? 18 : 12)}, i.x0, i.y0,
                _round_mask({iw, ih}, radius - 2));
  Mask strip(img.width(), img.height(), 0);
  // The strip is rounded over bar_h plus r2 rows, then the lowest r2 rows are cleared, leaving
  // rounded top corners and a flat bottom at bar_h.
  raster::rounded_rectangle(strip, {i.x0, i.y0, i.x1, i.y0 + bar_h + r2}, r2, fill(uint8_t{255}));
  raster::rectangle(strip, {i.x0, i.y0 + bar_h, i.x1, i.y0 + bar_h + r2}, fill(uint8_t{0}));
  // This cut clears everything below t from the left edge to 36% across, so the bar is only t tall
  // there and steps up to full height through a corner of radius cr.
  raster::rounded_rectangle(strip, {i.x0 - 4 * cr, i.y0 + t, i.x0 + trunc(iw * 0.36), i.y0 + bar_h + 4 * cr}, cr,
                            fill(uint8_t{0}));
  raster::paste(overlay, rgba(acc, 255), 0, 0, strip);
  raster::rounded_rectangle(overlay, o, radius, outline(rgba(acc, glow ? 255 : 200), glow ? 2 : 1));
  raster::rounded_rectangle(overlay, i, radius - 2, outline(rgba(acc, glow ? 255 : 215), glow ? 2 : 1));
  // A 3 px accent line along the inner bottom, from 38% across to radius/2 short of the right
  // edge.
  raster::rounded_rectangle(overlay, {i.x0 + trunc(iw * 0.38), i.y1 - 3, i.x1 - fdiv(radius, 2), i.y1}, 2,
                            fill(rgba(acc, 255)));
  raster::composite(img, overlay);
  return img;
}

ImagePtr gear_icon(int size, std::string_view colour) {
  static Cache<std::pair<int, std::string>> cache(8);
  return cache.get({size, std::string(colour)}, [&] {
    const Rgb col = _rgb(colour);
    // The gear is drawn at four times its size and shrunk with Lanczos at the end to smooth its
    // edges.
    const int S = 4 * size;
    Image gear(S, S);
    const double c = S / 2.0, ro = S * 0.48, ri = S * 0.36, rh = S * 0.15;
    std::vector<Point> pts;
    for (int k = 0; k < 32; ++k) {
      const double a = 2 * std::numbers::pi * k / 32 - std::numbers::pi / 32 * 1.5;
      // In each run of four points two lie on the outer radius, so the 32 points make 8 teeth.
      const double r = (k % 4 == 1 || k % 4 == 2) ? ro : ri;
      pts.push_back({c + r * std::cos(a), c + r * std::sin(a)});
    }
    raster::polygon(gear, pts, fill(rgba(col, 255)));
    raster::ellipse(gear, {c - ri, c - ri, c + ri, c + ri}, fill(rgba(col, 255)));
    raster::ellipse(gear, {c - rh, c - rh, c + rh, c + rh}, fill(Rgba{0, 0, 0, 0}));
    Image shadow(S, S);
    // The shadow takes the gear's own alpha as its shape and is moved 8 px down, which is 2 px
    // after the shrink.
    raster::paste(shadow, Rgba{0, 0, 0, 120}, 0, 0, gear.alpha());
    Image under(S, S);
    raster::composite_at(under, shadow, 0, 8);
    under = blurred(under, 4);
    raster::composite(under, gear);
    return raster::resize_lanczos(under, size, size);
  });
}

std::vector<Point> _cham(Box b, int c) {
  const double x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
  // Eight points going clockwise from the top edge, each corner cut by c.
  return {{x0 + c, y0}, {x1 - c, y0}, {x1, y0 + c}, {x1, y1 - c}, {x1 - c, y1}, {x0 + c, y1}, {x0, y1 - c}, {x0, y0 + c}};
}

Image _vgrad(int w, int h, Rgb top, Rgb bot, int a) {
  Image column(1, std::max(1, h));
  for (int yy = 0; yy < h; ++yy) {
    // t runs from 0 on the top row to 1 on the bottom row: h 3 gives 0, 0.5 and 1, and h 1 gives
    // only the top colour.
    const double t = yy / static_cast<double>(std::max(1, h - 1));
    Rgb c{};
    for (size_t k = 0; k < 3; ++k) c[k] = trunc(top[k] + (bot[k] - top[k]) * t);
    column.set(0, yy, rgba(c, a));
  }
  return raster::widen_column(column, std::max(1, w));
}

ImagePtr _brushed(int w, int h, Rgb base, int spread, int seed) {
  static Cache<std::tuple<int, int, Rgb, int, int>> cache(64);
  return cache.get({w, h, base, spread, seed}, [&] {
    // Seeds go through int64 into uint64, so a negative seed maps to a fixed large value and the
    // texture stays the same for the same seed.
    raster::Random rnd(static_cast<uint64_t>(static_cast<int64_t>(seed)));
    Image img(w, h);
    std::vector<int> rows(static_cast<size_t>(h));
    // Each row gets one shared offset within plus or minus spread, and each pixel adds plus or
    // minus 3, giving horizontal streaks: base 100, row 2 and pixel -3 make 99.
    for (auto& r : rows) r = rnd.uniform(-spread, spread);
    uint8_t* p = img.data();
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx, p += 4) {
        const int n = rows[yy] + rnd.uniform(-3, 3);
        for (size_t k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::clamp(base[k] + n, 0, 255));
        p[3] = 255;
      }
    return raster::box_blur(img, 1);
  });
}

Mask _mask_poly(Size size, const std::vector<Point>& pts) {
  Mask m(size.w, size.h, 0);
  raster::polygon(m, pts, fill(uint8_t{255}));
  return m;
}

ImagePtr metal_background(int w, int h, std::string_view colour) {
  static Cache<std::tuple<int, int, std::string>> cache(4);
  return cache.get({w, h, std::string(colour)}, [&] {
    const Rgb base = _rgb(colour);
    Rgb tone{};
    // Darkens the given colour: a channel of 200 becomes 134.
    for (size_t k = 0; k < 3; ++k) tone[k] = std::clamp(trunc(base[k] * 0.6 + 14), 0, 255);
    // The cached texture is const, so it is copied before anything is drawn on it.
    Image img = *_brushed(w, h, tone, 4);
    raster::composite(img, _vgrad(w, h, {40, 48, 58}, {0, 0, 0}, 70));
    // The chamfer is w/40 but at least 8: w 800 gives 20.
    const int c = std::max(8, fdiv(w, 40));
    raster::polygon(img, _cham({3, 3, w - 4, h - 4}, c), outline(Rgba{120, 132, 146, 255}));
    raster::polygon(img, _cham({6, 6, w - 7, h - 7}, c), outline(Rgba{30, 36, 44, 255}));
    return img;
  });
}

Image metal_card(const Image& bg, Box outer, int split_x, std::string_view accent, int bar_h, int chamfer, int pad,
                 bool glow) {
  const int X0 = outer.x0 - pad, Y0 = outer.y0 - pad;
  const int W = outer.x1 - outer.x0 + 2 * pad, H = outer.y1 - outer.y0 + 2 * pad;
  const Rgb acc = _rgb(accent);
  const Rgba acc255 = rgba(acc, 255);
  // o is the outer box on the padded canvas, with inclusive right and bottom.
  const Box o{pad, pad, pad + outer.x1 - outer.x0 - 1, pad + outer.y1 - outer.y0 - 1};
  const int c = chamfer;
  const int bw = std::max(4, fdiv(pad, 2));
  const Box inner{o.x0 + bw, o.y0 + bw, o.x1 - bw, o.y1 - bw};
  // The glass octagon's cut shrinks by half the bezel, so its diagonals follow the frame's.
  const int glass_c = c - fdiv(bw, 2);
  const int sx = split_x - X0;
  const Box sp{sx, inner.y0 + bw, inner.x1 - bw, inner.y1 - bw};
  const int sl = trunc(bar_h * 0.8);
  const int tx1 = sx - trunc(bar_h * 0.3);
  // The tab starts 40% of the way back from the split towards the glass's left edge: inner.x0 20,
  // split 520 and bar_h 30 give tx0 320, tx1 511, sl 24 and sw 39.
  const int tx0 = sx - trunc((sx - inner.x0) * 0.4);
  const int ty0 = inner.y0 - 1, ty1 = inner.y0 + bar_h;
  const std::vector<Point> tab{{double(tx0), double(ty0)},
                               {double(tx1 + fdiv(sl, 2)), double(ty0)},
                               {double(tx1), double(ty1)},
                               {double(tx0 - sl), double(ty1)}};
  const int sw = trunc(bar_h * 1.3);

  Image img = bg.crop({X0, Y0, outer.x1 + pad, outer.y1 + pad});
  Image halo(W, H);
  // The glow is a blurred accent ring; without it a dark shadow is offset by (2, 4) and blurred
  // instead.
  if (glow) {
    raster::polygon(halo, _cham(o, c), outline(acc255, 6));
    halo = blurred(halo, std::max(4, fdiv(pad, 2)));
  } else {
    raster::polygon(halo, _cham({o.x0 + 2, o.y0 + 4, o.x1 + 2, o.y1 + 4}, c), fill(Rgba{0, 0, 0, 150}));
    halo = blurred(halo, 5);
  }
  raster::composite(img, halo);

  Image metal = *_brushed(W, H, {78, 86, 96}, 8);
  raster::composite(metal, _vgrad(W, H, {200, 210, 220}, {10, 12, 16}, 110));
  raster::paste(img, metal, 0, 0, _mask_poly({W, H}, _cham(o, c)));

  Image glass_img = _vgrad(W, H, {26, 32, 41}, {12, 15, 20});
  Image sheen(W, H);
  const int gw = inner.x1 - inner.x0;
  raster::polygon(sheen,
                  {{double(inner.x0), double(inner.y0)},
                   {double(inner.x0 + trunc(gw * 0.55)), double(inner.y0)},
                   {double(inner.x0 + trunc(gw * 0.35)), double(inner.y1)},
                   {double(inner.x0), double(inner.y1)}},
                  fill(Rgba{255, 255, 255, 9}));
  raster::composite(glass_img, sheen);
  raster::paste(img, glass_img, 0, 0, _mask_poly({W, H}, _cham(inner, glass_c)));

  const auto frame = _cham(o, c);
  // Only the top edge and the top-right cut get the light rule, as a highlight.
  raster::line(img, {frame[0], frame[1], frame[2]}, {215, 225, 235, 255}, 1);
  raster::polygon(img, _cham(inner, glass_c), outline(glow ? acc255 : Rgba{10, 12, 16, 255}));

  raster::Paint panel = fill(Rgba{14, 18, 24, 255});
  panel.outline_on = true;
  panel.outline = {70, 80, 92, 255};
  raster::polygon(img, _cham(sp, std::max(4, fdiv(c, 2))), panel);
  // A dark 2 px groove just left of the side panel, stopping c short of its ends.
  raster::line(img, {{double(sx - 2), double(sp.y0 + c)}, {double(sx - 2), double(sp.y1 - c)}}, {4, 6, 8, 255}, 2);

  // The tab is filled with the accent at 22% brightness and outlined at full accent.
  raster::Paint tab_paint = fill(Rgba{static_cast<uint8_t>(trunc(acc[0] * 0.22)), static_cast<uint8_t>(trunc(acc[1] * 0.22)),
                                      static_cast<uint8_t>(trunc(acc[2] * 0.22)), 255});
  tab_paint.outline_on = true;
  tab_paint.outline = acc255;
  raster::polygon(img, tab, tab_paint);
  raster::line(img, {tab[3], tab[2]}, acc255, 2);

  const Rgba light{static_cast<uint8_t>(std::min(255, acc[0] + 60)), static_cast<uint8_t>(std::min(255, acc[1] + 60)),
                   static_cast<uint8_t>(std::min(255, acc[2] + 60)), 0};
  // Two slanted stripes left of the tab, each a further sw + 4 to the left and fainter (alpha 200,
  // then 110), over the upper half of the bar.
  for (const auto& [k, alpha] : {std::pair{1, 200}, std::pair{2, 110}}) {
    const int a0 = tx0 - sl - k * (sw + 4);
    const double half = ty0 + fdiv(bar_h, 2);
    Image lay(W, H);
    Rgba col = light;
    col.a = static_cast<uint8_t>(alpha);
    raster::polygon(lay,
                    {{double(a0 + sl), double(ty0)}, {double(a0 + sl + sw), double(ty0)}, {double(a0 + sw), half},
                     {double(a0), half}},
                    fill(col));
    raster::composite(img, lay);
  }
  return img;
}

Image metal_tile(Size size, std::string_view colour) {
  const int w = size.w, h = size.h;
  // The bezel is w/10 but at least 4: w 120 and h 80 give b 12 and a 96 by 56 face.
  const int b = std::max(4, fdiv(w, 10));
  const int iw = w - 2 * b, ih = h - 2 * b;
  const Rgb col = _rgb(colour);
  Rgb top{}, bot{};
  Rgba rim{0, 0, 0, 200};
  for (size_t k = 0; k < 3; ++k) {
    top[k] = std::min(255, trunc(col[k] * 1.15 + 40));
    bot[k] = trunc(col[k] * 0.45);
  }
  rim.r = static_cast<uint8_t>(std::min(255, col[0] + 90));
  rim.g = static_cast<uint8_t>(std::min(255, col[1] + 90));
  rim.b = static_cast<uint8_t>(std::min(255, col[2] + 90));

  Image gl(iw, ih);  // a face below one pixel fails here, before any drawing
  Image img(w + 8, h + 8);
  raster::rounded_rectangle(img, {2, 3, w + 5, h + 6}, b + 6, fill(Rgba{0, 0, 0, 160}));
  // img holds only the shadow at this point, so blurring the whole image blurs just the shadow.
  img = blurred(img, 2);
  raster::paste(img, _vgrad(w, h, {70, 78, 90}, {14, 16, 20}), 4, 2, _round_mask({w, h}, b + 6));
  Image face = _vgrad(iw, ih, top, bot);
  // The gloss ellipse is centred on the face's top edge and overhangs both sides by a third, so
  // only its lower half lands on the face: iw 96 gives x from -32 to 128.
  raster::ellipse(gl, {double(fdiv(-iw, 3)), double(fdiv(-ih, 2)), double(iw + fdiv(iw, 3)), double(fdiv(ih, 2))},
                  fill(Rgba{255, 255, 255, 60}));
  raster::composite(face, gl);
  raster::paste(img, face, 4 + b, 2 + b, _round_mask({iw, ih}, b + 2));
  // The rim's inclusive corners fall exactly on the face's first and last pixels.
  raster::rounded_rectangle(img, {4 + b, 2 + b, 3 + b + iw, 1 + b + ih}, b + 2, outline(rim, 1));
  return img;
}

// The image's raw RGBA bytes are handed to the photo with its width and height.
void to_photo(tk::Photo& photo, const Image& image) { photo.put_rgba(image.width(), image.height(), image.data()); }

}  // namespace vantor::gui::splash_art
