#pragma once
// A small raster layer: straight-alpha RGBA images and 8-bit masks, plain
// (not anti-aliased) drawing, alpha compositing, pasting through a mask,
// blurs and Lanczos resizing. It backs the welcome artwork and needs no Tk.
//
// Conventions, which every operation here follows:
// - Pixel (x, y) counts from the top-left corner; x grows right, y down.
// - A crop box (x0, y0, x1, y1) excludes x1 and y1: its size is
//   (x1 - x0, y1 - y0). Pixels it takes from outside the source are 0 in all
//   channels.
// - A shape box given to rectangle, rounded_rectangle and ellipse includes
//   both corner pixels: a shape filling a w x h image has the box
//   (0, 0, w - 1, h - 1). Point coordinates name pixels (a polygon through
//   (0, 0) covers pixel (0, 0)). A line covers both its end points.
// - Shapes have hard edges (a pixel is in or out); smooth edges come only
//   from drawing large and shrinking with `resize`.
// - An outline of width n lies inside its shape: its n outermost pixel rings.
// - Drawing writes its value, alpha included, into the covered pixels; it
//   never blends. Blending happens only in `composite` (Porter-Duff
//   source-over on straight alpha) and in the `paste` operations (every
//   channel moves from the old value towards the pasted one by mask / 255).
// - Shapes are clipped at the image's edge.
//
// Errors are RasterError: an image or mask smaller than 1 x 1, images of
// different sizes where the same size is needed, a shape box whose far
// corner lies before its near one, a negative radius or width.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::raster {

class RasterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct Size {
  int w = 0, h = 0;
  bool operator==(const Size&) const = default;
};

// A crop box (far edges excluded) or a shape box (both corners included).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

// A box of real numbers, for ellipses.
struct BoxF {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// An 8-bit single-channel image: 0 is outside, 255 inside.
class Mask {
 public:
  Mask(int w, int h, uint8_t fill = 0);  // throws RasterError below 1 x 1
  int width() const { return w_; }
  int height() const { return h_; }
  Size size() const { return {w_, h_}; }
  uint8_t at(int x, int y) const { return px_[index(x, y)]; }
  void set(int x, int y, uint8_t v) { px_[index(x, y)] = v; }
  const uint8_t* data() const { return px_.data(); }
  uint8_t* data() { return px_.data(); }
  bool operator==(const Mask&) const = default;

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x); }
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> px_;
};

// An RGBA image, 8 bits per channel, straight alpha, rows top to bottom,
// four bytes per pixel in the order red, green, blue, alpha.
class Image {
 public:
  Image(int w, int h, Rgba fill = {});  // throws RasterError below 1 x 1
  int width() const { return w_; }
  int height() const { return h_; }
  Size size() const { return {w_, h_}; }
  Rgba at(int x, int y) const;
  void set(int x, int y, Rgba c);
  const uint8_t* data() const { return px_.data(); }
  uint8_t* data() { return px_.data(); }
  bool operator==(const Image&) const = default;

  // A new image of the crop box; where it reaches past this image the new
  // pixels are (0, 0, 0, 0).
  Image crop(Box box) const;
  // The alpha channel as a mask.
  Mask alpha() const;

 private:
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> px_;
};

// ------------------------------------------------------------------ drawing
// Each shape takes a fill and an outline, either absent. The same shapes
// draw on masks with a value instead of a colour.

struct Paint {
  bool fill_on = false;
  Rgba fill;
  bool outline_on = false;
  Rgba outline;
  int width = 1;  // outline width
};
struct MaskPaint {
  bool fill_on = false;
  uint8_t fill = 0;
  bool outline_on = false;
  uint8_t outline = 0;
  int width = 1;
};

inline Paint fill(Rgba c) { return {.fill_on = true, .fill = c}; }
inline Paint outline(Rgba c, int width = 1) { return {.outline_on = true, .outline = c, .width = width}; }
inline MaskPaint fill(uint8_t v) { return {.fill_on = true, .fill = v}; }

void rectangle(Image& im, Box box, const Paint& paint);
void rectangle(Mask& m, Box box, const MaskPaint& paint);
void rounded_rectangle(Image& im, Box box, int radius, const Paint& paint);
void rounded_rectangle(Mask& m, Box box, int radius, const MaskPaint& paint);
void ellipse(Image& im, BoxF box, const Paint& paint);
void ellipse(Mask& m, BoxF box, const MaskPaint& paint);
// A closed polygon; a fill covers its inside and its edges.
void polygon(Image& im, const std::vector<Point>& pts, const Paint& paint);
void polygon(Mask& m, const std::vector<Point>& pts, const MaskPaint& paint);
// An open polyline through `pts`, `width` pixels wide, centred on the path.
void line(Image& im, const std::vector<Point>& pts, Rgba colour, int width = 1);

// ---------------------------------------------------------------- combining

// `top` over `bottom` (source-over, straight alpha); the result replaces
// `bottom`. Both must have the same size.
void composite(Image& bottom, const Image& top);
// The same with `top`'s corner at (x, y) of `bottom`; what falls outside is
// dropped.
void composite_at(Image& bottom, const Image& top, int x, int y);
// Pastes `src` with its corner at (x, y) through `mask` (the size of `src`).
void paste(Image& dst, const Image& src, int x, int y, const Mask& mask);
// Pastes the colour `c` through `mask` with the mask's corner at (x, y).
void paste(Image& dst, Rgba c, int x, int y, const Mask& mask);

// ------------------------------------------------------------------ filters

// Gaussian blur whose standard deviation is `radius` pixels; edge pixels
// extend past the border, and colours are weighted by their alpha so that
// transparent pixels lend no colour. Radius 0 gives a copy.
Image gaussian_blur(const Image& im, double radius);
// Each channel becomes the mean of the (2r + 1)^2 block around the pixel,
// edge pixels extending past the border.
Image box_blur(const Image& im, int radius);

// ---------------------------------------------------------------- resizing

// Lanczos-3 resampling to (w, h); when shrinking, the filter's support grows
// with the scale, so every source pixel counts. Works on premultiplied
// colour, so transparent pixels lend no colour.
Image resize_lanczos(const Image& im, int w, int h);
// A one-pixel column repeated to `w` columns.
Image widen_column(const Image& column, int w);

// ---------------------------------------------------------------- randomness

// A seeded 32-bit generator (PCG32) with its own uniform integer draws, so
// equal seeds give equal sequences on every platform and compiler.
class Random {
 public:
  explicit Random(uint64_t seed);
  uint32_t next();
  // An integer drawn uniformly from lo to hi, both included. lo <= hi, else
  // RasterError.
  int uniform(int lo, int hi);

 private:
  uint64_t state_ = 0;
  uint64_t inc_ = 0;
};

}  // namespace vantor::raster
