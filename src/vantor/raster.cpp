/*
 * Software rasteriser for 8-bit RGBA images and one-channel masks, with shape drawing,
 * compositing, blurs, Lanczos resizing and a seeded random generator. Each public draw call wraps
 * its target in ImageWriter or MaskWriter and turns Paint or MaskPaint into AnyPaint, so one
 * template serves both targets. Rectangles and ellipses are pixel tests run by `paint_shape`,
 * while polygons and lines go through a coverage buffer and `segment_band`. The Gaussian blur and
 * the resize convert to premultiplied float planes, run separable passes described by Taps, and
 * convert back. Bad sizes, inverted boxes, negative widths and radii, and mismatched images throw
 * RasterError; drawing clips to the target without complaint.
 */
#include "vantor/raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace vantor::raster {
namespace {

// Sizes are checked before any pixel buffer is allocated.
void check_size(int w, int h, const char* what) {
  if (w < 1 || h < 1) throw RasterError(fmt::format("cannot make {} of {} x {} pixels: too small", what, w, h));
}

// Boxes here include both corners, so x0 == x1 is one pixel wide and allowed.
void check_box(Box b, const char* shape) {
  if (b.x1 < b.x0 || b.y1 < b.y0)
    throw RasterError(fmt::format("cannot draw {} ({}, {}, {}, {}): the far corner lies before the near one", shape,
                                  b.x0, b.y0, b.x1, b.y1));
}

void check_width(int width) {
  if (width < 0) throw RasterError(fmt::format("cannot draw an outline of width {}", width));
}

// lround rounds halves away from zero and the clamp follows it: 255.6 gives 255, and -0.4 gives 0.
uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Writers for the two kinds of target: put(x, y, value), with x and y inside.
struct ImageWriter {
  // A reference, so the writer must not outlive the image it writes to.
  Image& im;
  // No bounds check; every caller clips to w() and h() first.
  void put(int x, int y, Rgba c) const { im.set(x, y, c); }
  int w() const { return im.width(); }
  int h() const { return im.height(); }
};
struct MaskWriter {
  Mask& m;
  void put(int x, int y, uint8_t v) const { m.set(x, y, v); }
  int w() const { return m.width(); }
  int h() const { return m.height(); }
};

template <class V>
struct AnyPaint {
  bool fill_on;
  V fill;
  bool outline_on;
  V outline;
  int width;
};
AnyPaint<Rgba> any(const Paint& p) { return {p.fill_on, p.fill, p.outline_on, p.outline, p.width}; }
AnyPaint<uint8_t> any(const MaskPaint& p) { return {p.fill_on, p.fill, p.outline_on, p.outline, p.width}; }

// Paints a shape given as a pixel test `inside(x, y)` over a bounding box:
// the fill over the whole shape, then the outline over the pixels of the
// shape that its inset by `width` (`inside_inner`) does not cover.
template <class W, class V, class In, class InInner>
void paint_shape(const W& w, Box bbox, const AnyPaint<V>& p, In inside, InInner inside_inner) {
  // The bounding box is clipped to the target, so shapes partly or wholly off the target are safe
  // to draw.
  const int x0 = std::max(bbox.x0, 0), y0 = std::max(bbox.y0, 0);
  const int x1 = std::min(bbox.x1, w.w() - 1), y1 = std::min(bbox.y1, w.h() - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (!inside(x, y)) continue;
      // Where both apply, the outline wins: a pixel inside the shape but outside its inset gets
      // the outline colour, and the rest gets the fill. With the outline off, the fill covers the
      // border too.
      if (p.outline_on && p.width > 0 && !inside_inner(x, y)) w.put(x, y, p.outline);
      else if (p.fill_on) w.put(x, y, p.fill);
    }
}

// A rounded rectangle with both corners of `b` included and corner radius
// `r`; pixel centres decide. The radius never exceeds half the shorter side.
struct RoundRect {
  bool empty = false;
  double left = 0, right = 0, top = 0, bottom = 0, r = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // An inverted box gives an empty shape that covers no pixel.
  RoundRect(Box b, double radius) : x0(b.x0), y0(b.y0), x1(b.x1), y1(b.y1) {
    if (x1 < x0 || y1 < y0) {
      empty = true;
      return;
    }
    // Example: box 0..9 by 0..3 is 10 by 4 pixels, so a radius of 5 is cut to 2.
    r = std::clamp(radius, 0.0, std::min(x1 - x0 + 1, y1 - y0 + 1) / 2.0);
    // left, right, top and bottom are the centres of the corner arcs, in the same coordinates as
    // pixel centres; the outer edges lie half a pixel beyond the end pixels.
    left = x0 - 0.5 + r;
    right = x1 + 0.5 - r;
    top = y0 - 0.5 + r;
    bottom = y1 + 0.5 - r;
  }
  bool operator()(int x, int y) const {
    if (empty || x < x0 || x > x1 || y < y0 || y > y1) return false;
    // dx and dy are zero inside the central cross, so only the corner pixels are tested against
    // the arc. Example: r = 2 and x0 = y0 = 0 give left = top = 1.5; pixel (0, 0) has dx = dy =
    // 1.5, and 4.5 > 4 drops it. With r = 0 every pixel of the box passes.
    const double dx = x < left ? left - x : (x > right ? x - right : 0.0);
    const double dy = y < top ? top - y : (y > bottom ? y - bottom : 0.0);
    return dx * dx + dy * dy <= r * r;
  }
};

template <class W, class P>
void draw_round_rect(const W& w, Box b, int radius, const P& paint) {
  check_box(b, "a rounded rectangle");
  check_width(paint.width);
  if (radius < 0) throw RasterError(fmt::format("cannot draw a rounded rectangle of radius {}", radius));
  const auto p = any(paint);
  const int n = p.width;
  RoundRect outer(b, radius);
  // The inner shape shrinks by the width on every side and its radius by the same amount. A width
  // beyond half the box inverts the inner box, making it empty, so the whole shape is outline.
  RoundRect inner({b.x0 + n, b.y0 + n, b.x1 - n, b.y1 - n}, std::max(0.0, outer.r - n));
  paint_shape(w, b, p, outer, inner);
}

struct Ellipse {
  bool empty = false;
  double cx = 0, cy = 0, rx = 0, ry = 0;
  // Example: box 0..9 gives cx = 4.5 and rx = 5, reaching from -0.5 to 9.5, so pixels 0..9 are
  // covered on the centre row.
  Ellipse(BoxF b, double inset) {
    cx = (b.x0 + b.x1) / 2;
    cy = (b.y0 + b.y1) / 2;
    rx = (b.x1 - b.x0 + 1) / 2 - inset;
    ry = (b.y1 - b.y0 + 1) / 2 - inset;
    // An inset at least as large as a radius empties the inner ellipse, so a thick outline takes
    // the whole shape.
    empty = rx <= 0 || ry <= 0;
  }
  bool operator()(int x, int y) const {
    if (empty) return false;
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v <= 1.0;
  }
};

template <class W, class P>
void draw_ellipse(const W& w, BoxF b, const P& paint) {
  if (b.x1 < b.x0 || b.y1 < b.y0)
    throw RasterError(fmt::format("cannot draw an ellipse ({}, {}, {}, {}): the far corner lies before the near one",
                                  b.x0, b.y0, b.x1, b.y1));
  check_width(paint.width);
  const auto p = any(paint);
  // floor and ceil widen a fractional box so that no covered pixel is skipped.
  Box bbox{static_cast<int>(std::floor(b.x0)), static_cast<int>(std::floor(b.y0)),
           static_cast<int>(std::ceil(b.x1)), static_cast<int>(std::ceil(b.y1))};
  paint_shape(w, bbox, p, Ellipse(b, 0), Ellipse(b, p.width));
}

// Calls put(x, y) for the pixels of a band `width` wide centred on the
// segment a-b (the far half-edge excluded, so width n covers n pixels
// across), from a to b with both ends included.
template <class Put>
void segment_band(Point a, Point b, int width, int img_w, int img_h, Put put) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  const double half = width / 2.0;
  // A zero-length segment is drawn as a square of side `width`: width 3 spans offsets -1..1 and
  // width 2 spans 0..1.
  if (len < 1e-9) {
    const int x = static_cast<int>(std::lround(a.x)), y = static_cast<int>(std::lround(a.y));
    for (int yy = y - (width - 1) / 2; yy <= y + width / 2; ++yy)
      for (int xx = x - (width - 1) / 2; xx <= x + width / 2; ++xx)
        if (xx >= 0 && yy >= 0 && xx < img_w && yy < img_h) put(xx, yy);
    return;
  }
  // The scan box is padded by half the width plus one pixel so the band's sides are covered.
  const int m = static_cast<int>(std::ceil(half)) + 1;
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x))) - m);
  const int x1 = std::min(img_w - 1, static_cast<int>(std::ceil(std::max(a.x, b.x))) + m);
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y))) - m);
  const int y1 = std::min(img_h - 1, static_cast<int>(std::ceil(std::max(a.y, b.y))) + m);
  const double ux = dx / len, uy = dy / len;
  constexpr double eps = 1e-9;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double px = x - a.x, py = y - a.y;
      // t is the distance along the segment from a; d is the signed distance across it.
      const double t = px * ux + py * uy;
      const double d = px * uy - py * ux;
      // eps keeps both ends inside despite rounding.
      if (t < -eps || t > len + eps) continue;
      // The test across is half-open. Example: segment (0,2) to (5,2) gives d = 2 - y; width 1
      // keeps only d = 0 (row 2), and width 2 keeps d in [-1, 1), rows 2 and 3.
      if (d >= -half - eps && d < half - eps) put(x, y);
    }
}

double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = dx * dx + dy * dy;
  // The projection is clamped to the segment's ends. A zero-length segment gives t = 0, so the
  // distance to a.
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

template <class W, class P>
void draw_polygon(const W& w, const std::vector<Point>& pts, const P& paint) {
  check_width(paint.width);
  // An empty point list draws nothing; the width is still checked first.
  if (pts.empty()) return;
  const auto p = any(paint);
  double minx = pts[0].x, maxx = pts[0].x, miny = pts[0].y, maxy = pts[0].y;
  for (const auto& q : pts) {
    minx = std::min(minx, q.x), maxx = std::max(maxx, q.x);
    miny = std::min(miny, q.y), maxy = std::max(maxy, q.y);
  }
  // The box is padded by one pixel for the edge bands and clipped to the target.
  const int bx0 = std::max(0, static_cast<int>(std::floor(minx)) - 1);
  const int by0 = std::max(0, static_cast<int>(std::floor(miny)) - 1);
  const int bx1 = std::min(w.w() - 1, static_cast<int>(std::ceil(maxx)) + 1);
  const int by1 = std::min(w.h() - 1, static_cast<int>(std::ceil(maxy)) + 1);
  // The polygon lies wholly off the target.
  if (bx1 < bx0 || by1 < by0) return;
  const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
  // Coverage: the inside by the even-odd rule at pixel centres, and the
  // edges themselves, one pixel wide.
  std::vector<uint8_t> cov(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0);
  auto mark = [&](int x, int y) {
    if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1) cov[static_cast<size_t>(y - by0) * bw + (x - bx0)] = 1;
  };
  const size_t n = pts.size();
  std::vector<double> xs;
  for (int y = by0; y <= by1; ++y) {
    xs.clear();
    for (size_t i = 0; i < n; ++i) {
      // The modulo joins the last point back to the first, closing the polygon.
      const Point a = pts[i], b = pts[(i + 1) % n];
      // Horizontal edges add no crossings to a scanline.
      if (a.y == b.y) continue;
      const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
      // Each edge is half-open in y, so a vertex shared by two edges is counted once and the
      // crossings pair up.
      if (y < lo || y >= hi) continue;
      xs.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Pixels whose centres lie between a pair of crossings are marked; the small tolerance keeps
      // a centre that sits exactly on a crossing.
      const int xa = std::max(bx0, static_cast<int>(std::ceil(xs[i] - 1e-9)));
      const int xb = std::min(bx1, static_cast<int>(std::floor(xs[i + 1] + 1e-9)));
      for (int x = xa; x <= xb; ++x) mark(x, y);
    }
  }
  // Marking the edges with a one-pixel band gives pixels to slivers that no pixel centre falls
  // inside.
  for (size_t i = 0; i < n; ++i) segment_band(pts[i], pts[(i + 1) % n], 1, w.w(), w.h(), mark);
  auto covered = [&](int x, int y) { return cov[static_cast<size_t>(y - by0) * bw + (x - bx0)] != 0; };
  if (p.fill_on)
    for (int y = by0; y <= by1; ++y)
      for (int x = bx0; x <= bx1; ++x)
        if (covered(x, y)) w.put(x, y, p.fill);
  if (p.outline_on && p.width > 0) {
    // The outline: covered pixels within width - 1/2 of an edge.
    const double reach = p.width - 0.5 + 1e-9;
    // The margin gives each edge's scan box room for the full outline reach.
    const int m = p.width + 1;
    for (size_t i = 0; i < n; ++i) {
      const Point a = pts[i], b = pts[(i + 1) % n];
      const int x0 = std::max(bx0, static_cast<int>(std::floor(std::min(a.x, b.x))) - m);
      const int x1 = std::min(bx1, static_cast<int>(std::ceil(std::max(a.x, b.x))) + m);
      const int y0 = std::max(by0, static_cast<int>(std::floor(std::min(a.y, b.y))) - m);
      const int y1 = std::min(by1, static_cast<int>(std::ceil(std::max(a.y, b.y))) + m);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          if (covered(x, y) && segment_distance({double(x), double(y)}, a, b) <= reach) w.put(x, y, p.outline);
    }
  }
}

void check_same_size(const Image& a, const Image& b) {
  if (a.size() != b.size())
    throw RasterError(fmt::format("images do not match: {} x {} against {} x {}", a.width(), a.height(), b.width(),
                                  b.height()));
}

// Source-over of one straight-alpha pixel onto another.
inline void over(uint8_t* d, const uint8_t* s) {
  const int sa = s[3];
  if (sa == 0) return;
  // An opaque source replaces the destination; a clear source was skipped just above.
  if (sa == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    return;
  }
  const int da = d[3];
  if (da == 255) {
    // Over an opaque destination, the colour is a plain blend by source alpha, and the +127
    // rounds.
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * sa + d[k] * (255 - sa) + 127) / 255);
    return;
  }
  // General case in straight alpha. Example: sa = da = 128 gives num = 48896 and an out alpha of
  // (48896 + 127) / 255 = 192; each colour is weighted by its share of num.
  const int num = sa * 255 + da * (255 - sa);  // out alpha x 255
  // Both pixels clear gives a fully clear result and avoids dividing by zero.
  if (num == 0) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * sa * 255 + d[k] * da * (255 - sa) + num / 2) / num);
  d[3] = static_cast<uint8_t>((num + 127) / 255);
}

inline uint8_t mix(uint8_t dst, uint8_t src, int m) {
  // m = 255 gives src and m = 0 gives dst. Alpha is blended like the colour channels, not
  // composited.
  return static_cast<uint8_t>((src * m + dst * (255 - m) + 127) / 255);
}

// Premultiplied float planes of an image (r, g, b scaled by alpha / 255).
std::vector<float> premultiplied(const Image& im) {
  // Alpha stays on the 0..255 scale; only colour is scaled by alpha / 255.
  std::vector<float> f(static_cast<size_t>(im.width()) * im.height() * 4);
  const uint8_t* s = im.data();
  for (size_t i = 0; i < f.size(); i += 4) {
    const float a = s[i + 3];
    f[i] = s[i] * a / 255.f;
    f[i + 1] = s[i + 1] * a / 255.f;
    f[i + 2] = s[i + 2] * a / 255.f;
    f[i + 3] = a;
  }
  return f;
}

Image unpremultiplied(const std::vector<float>& f, int w, int h) {
  Image out(w, h);
  uint8_t* d = out.data();
  for (size_t i = 0; i < f.size(); i += 4) {
    const float a = std::clamp(f[i + 3], 0.f, 255.f);
    const uint8_t ab = clamp_byte(a);
    d[i + 3] = ab;
    // A zero alpha zeroes the colour instead of dividing by it.
    if (ab == 0) {
      d[i] = d[i + 1] = d[i + 2] = 0;
      continue;
    }
    // Divides by the clamped float alpha, not the rounded byte, to limit rounding drift.
    for (int k = 0; k < 3; ++k) d[i + k] = clamp_byte(f[i + k] * 255.f / a);
  }
  return out;
}

// One pass of a separable filter along x (horizontal) or y: out[i] is the
// sum of weights[j] x in[taps[i] + j], four channels at a time.
struct Taps {
  // Each output index reads w[i].size() source pixels in a row starting here; the caller must keep
  // that run inside the input.
  std::vector<int> first;              // per output index: first source index
  std::vector<std::vector<float>> w;   // per output index: its weights
};

std::vector<float> pass(const std::vector<float>& in, int w, int h, bool along_x, const Taps& taps) {
  const int out_len = static_cast<int>(taps.first.size());
  // Only the filtered dimension changes size; the other keeps the input's.
  const int ow = along_x ? out_len : w, oh = along_x ? h : out_len;
  std::vector<float> out(static_cast<size_t>(ow) * oh * 4, 0.f);
  if (along_x) {
    for (int y = 0; y < h; ++y) {
      const float* row = &in[static_cast<size_t>(y) * w * 4];
      float* orow = &out[static_cast<size_t>(y) * ow * 4];
      for (int x = 0; x < ow; ++x) {
        const auto& wt = taps.w[x];
        const float* src = row + static_cast<size_t>(taps.first[x]) * 4;
        float acc[4] = {0, 0, 0, 0};
        for (size_t j = 0; j < wt.size(); ++j)
          for (int k = 0; k < 4; ++k) acc[k] += wt[j] * src[j * 4 + k];
        for (int k = 0; k < 4; ++k) orow[x * 4 + k] = acc[k];
      }
    }
  } else {
    // The vertical pass adds whole weighted rows, so it reads memory in order.
    const size_t stride = static_cast<size_t>(w) * 4;
    for (int y = 0; y < oh; ++y) {
      float* orow = &out[static_cast<size_t>(y) * stride];
      const auto& wt = taps.w[y];
      for (size_t j = 0; j < wt.size(); ++j) {
        const float* src = &in[static_cast<size_t>(taps.first[y] + static_cast<int>(j)) * stride];
        const float c = wt[j];
        for (size_t i = 0; i < stride; ++i) orow[i] += c * src[i];
      }
    }
  }
  return out;
}

// Gaussian taps over a padded line: the source line is extended by `k` edge
// pixels on each side before the pass, so index i of the output reads
// padded[i .. i + 2k].
std::vector<float> pad_edges(const std::vector<float>& in, int w, int h, bool along_x, int k) {
  const int pw = along_x ? w + 2 * k : w, ph = along_x ? h : h + 2 * k;
  std::vector<float> out(static_cast<size_t>(pw) * ph * 4);
  for (int y = 0; y < ph; ++y) {
    // Clamping repeats the edge row or column k times, so the blur does not darken toward the
    // border.
    const int sy = along_x ? y : std::clamp(y - k, 0, h - 1);
    for (int x = 0; x < pw; ++x) {
      const int sx = along_x ? std::clamp(x - k, 0, w - 1) : x;
      const float* s = &in[(static_cast<size_t>(sy) * w + sx) * 4];
      float* d = &out[(static_cast<size_t>(y) * pw + x) * 4];
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
    }
  }
  return out;
}

double lanczos3(double t) {
  t = std::abs(t);
  // The limit at 0 is 1; computing it directly would divide zero by zero.
  if (t < 1e-12) return 1.0;
  if (t >= 3.0) return 0.0;
  const double pt = std::numbers::pi * t;
  // Equal to sinc(t) times sinc(t / 3), with support 3.
  return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
}

Taps lanczos_taps(int in_len, int out_len) {
  const double scale = static_cast<double>(in_len) / out_len;
  // When shrinking, the kernel is stretched by the scale so that it averages away detail the
  // smaller image cannot hold; when enlarging, it keeps unit width.
  const double fscale = std::max(scale, 1.0);
  const double support = 3.0 * fscale;
  Taps t;
  t.first.resize(out_len);
  t.w.resize(out_len);
  for (int i = 0; i < out_len; ++i) {
    // The output pixel's centre mapped into the source. Example: 10 to 5 pixels gives scale 2, and
    // output 0 is centred at 1.0, between source pixels 0 and 1.
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(in_len - 1, static_cast<int>(std::ceil(centre + support)));
    std::vector<float> w;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double v = lanczos3((j + 0.5 - centre) / fscale);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    // The weights are renormalised to sum to 1, so pixels near the edges, where the kernel was
    // cut, keep their brightness.
    if (sum != 0)
      for (auto& v : w) v = static_cast<float>(v / sum);
    t.first[i] = lo;
    t.w[i] = std::move(w);
  }
  return t;
}

}  // namespace

// ------------------------------------------------------------------ images

Mask::Mask(int w, int h, uint8_t fill) : w_(w), h_(h) {
  check_size(w, h, "a mask");
  px_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
}

Image::Image(int w, int h, Rgba fill) : w_(w), h_(h) {
  check_size(w, h, "an image");
  px_.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  // Every pixel gets all four channels of the fill.
  for (size_t i = 0; i < px_.size(); i += 4) px_[i] = fill.r, px_[i + 1] = fill.g, px_[i + 2] = fill.b, px_[i + 3] = fill.a;
}

Rgba Image::at(int x, int y) const {
  const uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Rgba c) {
  uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
  p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

Image Image::crop(Box box) const {
  // Unlike the drawing boxes, this box excludes its far corner: the crop is x1 - x0 wide. An
  // inverted box throws from the Image constructor.
  Image out(box.x1 - box.x0, box.y1 - box.y0);
  const int x0 = std::max(box.x0, 0), x1 = std::min(box.x1, w_);
  // Parts of the box outside the source keep the new image's default fill; no horizontal overlap
  // leaves it blank.
  if (x1 <= x0) return out;
  for (int y = std::max(box.y0, 0); y < std::min(box.y1, h_); ++y)
    std::copy_n(&px_[(static_cast<size_t>(y) * w_ + x0) * 4], static_cast<size_t>(x1 - x0) * 4,
                out.data() + (static_cast<size_t>(y - box.y0) * out.w_ + (x0 - box.x0)) * 4);
  return out;
}

Mask Image::alpha() const {
  Mask m(w_, h_);
  for (size_t i = 0; i < static_cast<size_t>(w_) * h_; ++i) m.data()[i] = px_[i * 4 + 3];
  return m;
}

// ------------------------------------------------------------------ drawing

void rectangle(Image& im, Box box, const Paint& paint) { rounded_rectangle(im, box, 0, paint); }
// A rectangle is a rounded rectangle of radius 0, so it gets the same outline and fill rules.
void rectangle(Mask& m, Box box, const MaskPaint& paint) { rounded_rectangle(m, box, 0, paint); }

void rounded_rectangle(Image& im, Box box, int radius, const Paint& paint) {
  draw_round_rect(ImageWriter{im}, box, radius, paint);
}
void rounded_rectangle(Mask& m, Box box, int radius, const MaskPaint& paint) {
  draw_round_rect(MaskWriter{m}, box, radius, paint);
}
void ellipse(Image& im, BoxF box, const Paint& paint) { draw_ellipse(ImageWriter{im}, box, paint); }
void ellipse(Mask& m, BoxF box, const MaskPaint& paint) { draw_ellipse(MaskWriter{m}, box, paint); }
void polygon(Image& im, const std::vector<Point>& pts, const Paint& paint) {
  draw_polygon(ImageWriter{im}, pts, paint);
}
void polygon(Mask& m, const std::vector<Point>& pts, const MaskPaint& paint) {
  draw_polygon(MaskWriter{m}, pts, paint);
}

void line(Image& im, const std::vector<Point>& pts, Rgba colour, int width) {
  check_width(width);
  // A zero width or no points draws nothing, after the width is checked.
  if (width == 0 || pts.empty()) return;
  auto put = [&](int x, int y) { im.set(x, y, colour); };
  // A single point is drawn as a dot of side `width`.
  if (pts.size() == 1) segment_band(pts[0], pts[0], width, im.width(), im.height(), put);
  // Segments are drawn one by one and overlap at joints; pixels are set directly, without
  // blending.
  for (size_t i = 0; i + 1 < pts.size(); ++i) segment_band(pts[i], pts[i + 1], width, im.width(), im.height(), put);
}

// ---------------------------------------------------------------- combining

void composite(Image& bottom, const Image& top) {
  // Unlike composite_at, this requires equal sizes and throws otherwise.
  check_same_size(bottom, top);
  uint8_t* d = bottom.data();
  const uint8_t* s = top.data();
  const size_t n = static_cast<size_t>(top.width()) * top.height() * 4;
  for (size_t i = 0; i < n; i += 4) over(d + i, s + i);
}

void composite_at(Image& bottom, const Image& top, int x, int y) {
  // Starting at -x or -y skips the rows and columns of `top` that lie left of or above the target;
  // the loop bounds stop at its far edges.
  for (int ty = std::max(0, -y); ty < top.height() && ty + y < bottom.height(); ++ty)
    for (int tx = std::max(0, -x); tx < top.width() && tx + x < bottom.width(); ++tx)
      over(bottom.data() + (static_cast<size_t>(ty + y) * bottom.width() + (tx + x)) * 4,
           top.data() + (static_cast<size_t>(ty) * top.width() + tx) * 4);
}

void paste(Image& dst, const Image& src, int x, int y, const Mask& mask) {
  // The mask must match the source image, not the destination.
  if (mask.size() != src.size())
    throw RasterError(fmt::format("images do not match: mask {} x {} against image {} x {}", mask.width(),
                                  mask.height(), src.width(), src.height()));
  for (int sy = std::max(0, -y); sy < src.height() && sy + y < dst.height(); ++sy)
    for (int sx = std::max(0, -x); sx < src.width() && sx + x < dst.width(); ++sx) {
      const int m = mask.at(sx, sy);
      if (m == 0) continue;
      uint8_t* d = dst.data() + (static_cast<size_t>(sy + y) * dst.width() + (sx + x)) * 4;
      const uint8_t* s = src.data() + (static_cast<size_t>(sy) * src.width() + sx) * 4;
      // Each channel, alpha included, is blended by the mask value; this is not source-over
      // compositing.
      for (int k = 0; k < 4; ++k) d[k] = mix(d[k], s[k], m);
    }
}

void paste(Image& dst, Rgba c, int x, int y, const Mask& mask) {
  const uint8_t s[4] = {c.r, c.g, c.b, c.a};
  for (int my = std::max(0, -y); my < mask.height() && my + y < dst.height(); ++my)
    for (int mx = std::max(0, -x); mx < mask.width() && mx + x < dst.width(); ++mx) {
      const int m = mask.at(mx, my);
      if (m == 0) continue;
      uint8_t* d = dst.data() + (static_cast<size_t>(my + y) * dst.width() + (mx + x)) * 4;
      for (int k = 0; k < 4; ++k) d[k] = mix(d[k], s[k], m);
    }
}

// ------------------------------------------------------------------ filters

Image gaussian_blur(const Image& im, double radius) {
  // Written as a negated test so that NaN is rejected too.
  if (!(radius >= 0)) throw RasterError(fmt::format("cannot blur with radius {}", radius));
  if (radius == 0) return im;
  // The kernel reaches three radii. Example: radius 1.5 gives k = 5, that is 11 taps.
  const int k = static_cast<int>(std::ceil(radius * 3.0));
  std::vector<float> kernel(2 * k + 1);
  double sum = 0;
  for (int i = -k; i <= k; ++i) sum += kernel[i + k] = static_cast<float>(std::exp(-(i * i) / (2 * radius * radius)));
  for (auto& v : kernel) v = static_cast<float>(v / sum);
  const int w = im.width(), h = im.height();
  auto f = premultiplied(im);
  Taps tx, ty;
  tx.first.resize(w);
  // Output i reads padded i .. i + 2k, which is centred on source pixel i.
  tx.w.assign(w, kernel);
  for (int i = 0; i < w; ++i) tx.first[i] = i;
  ty.first.resize(h);
  ty.w.assign(h, kernel);
  for (int i = 0; i < h; ++i) ty.first[i] = i;
  // Horizontal pass first, over rows padded to w + 2k; the vertical pass then pads its columns to
  // h + 2k.
  f = pass(pad_edges(f, w, h, true, k), w + 2 * k, h, true, tx);
  f = pass(pad_edges(f, w, h, false, k), w, h + 2 * k, false, ty);
  return unpremultiplied(f, w, h);
}

Image box_blur(const Image& im, int radius) {
  if (radius < 0) throw RasterError(fmt::format("cannot blur with radius {}", radius));
  if (radius == 0) return im;
  // Works on the 8-bit channels as stored, in integers, without premultiplying.
  const int w = im.width(), h = im.height();
  const size_t row_len = static_cast<size_t>(w) * 4;
  const int taps = 2 * radius + 1;
  // Horizontal sums of one source row, edge pixels extended.
  auto row_sums = [&](int y, int32_t* out) {
    const uint8_t* s = im.data() + static_cast<size_t>(y) * row_len;
    for (int c = 0; c < 4; ++c) {
      int32_t acc = 0;
      // The first window is summed with clamped indices, so the left edge pixel counts radius + 1
      // times.
      for (int i = -radius; i <= radius; ++i) acc += s[static_cast<size_t>(std::clamp(i, 0, w - 1)) * 4 + c];
      for (int x = 0; x < w; ++x) {
        out[static_cast<size_t>(x) * 4 + c] = acc;
        // Sliding the window adds the pixel entering on the right and removes the one leaving on
        // the left, with edge pixels repeated.
        acc += s[static_cast<size_t>(std::min(x + radius + 1, w - 1)) * 4 + c] -
               s[static_cast<size_t>(std::max(x - radius, 0)) * 4 + c];
      }
    }
  };
  // A ring of the horizontal sums of the rows y - radius .. y + radius, and
  // their running total per column.
  std::vector<int32_t> ring(static_cast<size_t>(taps) * row_len);
  std::vector<int32_t> total(row_len, 0);
  // Primes the ring for output row 0: slot i + radius holds the sums of row i, clamped into the
  // image.
  for (int i = -radius; i <= radius; ++i) {
    int32_t* r = &ring[static_cast<size_t>(i + radius) * row_len];
    row_sums(std::clamp(i, 0, h - 1), r);
    for (size_t k = 0; k < row_len; ++k) total[k] += r[k];
  }
  Image out(w, h);
  const int32_t n = taps * taps;
  std::vector<int32_t> incoming(row_len);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = out.data() + static_cast<size_t>(y) * row_len;
    // Dividing by taps squared with n / 2 added rounds to nearest.
    for (size_t k = 0; k < row_len; ++k) d[k] = static_cast<uint8_t>((total[k] + n / 2) / n);
    // The last row needs no slide.
    if (y + 1 == h) break;
    // Slide: drop row y - radius, add row y + radius + 1.
    int32_t* oldest = &ring[static_cast<size_t>(y % taps) * row_len];
    row_sums(std::min(y + radius + 1, h - 1), incoming.data());
    for (size_t k = 0; k < row_len; ++k) {
      total[k] += incoming[k] - oldest[k];
      oldest[k] = incoming[k];
    }
  }
  return out;
}

// ---------------------------------------------------------------- resizing

Image resize_lanczos(const Image& im, int w, int h) {
  check_size(w, h, "an image");
  // Same size returns a copy, not a filtered image.
  if (im.width() == w && im.height() == h) return im;
  auto f = premultiplied(im);
  f = pass(f, im.width(), im.height(), true, lanczos_taps(im.width(), w));
  // The vertical pass reads the image already resized to width w.
  f = pass(f, w, im.height(), false, lanczos_taps(im.height(), h));
  return unpremultiplied(f, w, h);
}

Image widen_column(const Image& column, int w) {
  // Reads only column 0 of the source and repeats each row's pixel across the new width.
  check_size(w, column.height(), "an image");
  Image out(w, column.height());
  for (int y = 0; y < column.height(); ++y) {
    const Rgba c = column.at(0, y);
    for (int x = 0; x < w; ++x) out.set(x, y, c);
  }
  return out;
}

// ---------------------------------------------------------------- randomness

Random::Random(uint64_t seed) : inc_((54u << 1u) | 1u) {
  next();
  // The state steps, takes the seed, and steps again, so nearby seeds already give different first
  // outputs.
  state_ += seed;
  next();
}

uint32_t Random::next() {
  const uint64_t old = state_;
  // The 64-bit multiply-add wraps modulo 2^64.
  state_ = old * 6364136223846793005ULL + inc_;
  // The output comes from the old state: its high bits are mixed by a shift and xor, then rotated
  // by the top five bits.
  const auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rot = static_cast<uint32_t>(old >> 59u);
  // The mask keeps the left shift below 32 when rot is 0, since shifting a 32-bit value by 32 is
  // undefined.
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

int Random::uniform(int lo, int hi) {
  if (hi < lo) throw RasterError(fmt::format("cannot draw an integer from the empty range {} to {}", lo, hi));
  // Computed in 64 bits so that INT_MIN to INT_MAX, 2^32 values, does not overflow.
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  // A full 32-bit range needs no rejection; every draw maps straight onto it.
  if (range > 0xFFFFFFFFull) return static_cast<int>(static_cast<int64_t>(lo) + next());
  const auto r32 = static_cast<uint32_t>(range);
  // threshold is 2^32 mod r32. Example: r32 = 3 gives 1, so 0 is rejected and the remaining 2^32 -
  // 1 values split evenly over three results.
  const uint32_t threshold = (0u - r32) % r32;  // draws below it would favour low values
  for (;;) {
    const uint32_t r = next();
    if (r >= threshold) return static_cast<int>(static_cast<int64_t>(lo) + r % r32);
  }
}

}  // namespace vantor::raster
