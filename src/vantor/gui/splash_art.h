#pragma once
// The welcome artwork: backdrops, frosted-glass panels, neon and metal cards,
// icon tiles and the settings gear of the welcome screen, drawn at run time
// as straight-alpha RGBA images (vantor::raster), and handed to Tk as photo
// images.
//
// Every drawing operation is a function of its arguments: it opens no window,
// touches no file and keeps nothing but four result caches (`background` 8,
// `gear_icon` 8, `_brushed` 64, `metal_background` 4, least recently used
// dropped first, never cleared). A cached result is shared by every caller
// that asks with equal arguments (the same pointer), so it must never be
// drawn on: copy it first. `glass`, `neon_card` and `metal_card` only read the
// backdrop they are given, so a cached backdrop may be passed to them.
//
// Arithmetic: products with a decimal factor are taken in double precision
// and truncated toward zero; integer divisions round toward minus infinity.
// Shape boxes include both corners; crop boxes exclude the far edges.
//
// Errors: a bad colour text is ArtError; an impossible size (an image or a
// face smaller than one pixel), a negative radius or spread is
// raster::RasterError. No operation catches, logs or retries, and a call
// that fails leaves nothing in a cache. Tk thread or any single thread: the
// caches take no locks.
//
// Names with a leading underscore are the module's building blocks; only
// the welcome screen and the tests call them.

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/raster.h"

namespace vantor::tk {
class Photo;
}

namespace vantor::gui::splash_art {

using raster::Box;
using raster::Image;
using raster::Mask;
using raster::Point;
using raster::Rgba;
using raster::Size;

// A shared, never-changing image from a cache.
using ImagePtr = std::shared_ptr<const Image>;
// A colour as (red, green, blue), 0 to 255 each.
using Rgb = std::array<int, 3>;

// A colour text that cannot be read.
class ArtError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// True when the imaging facility is present. Brimlow draws with its own
// raster layer, linked in, so this is settled when the program is built.
bool available();

// "#RRGGBB" (any number of leading "#", or none; either case; characters after
// the sixth digit ignored) -> (r, g, b). ArtError for a non-hex digit among
// the first six or fewer than six digits.
Rgb _rgb(std::string_view h);

// The plain, opaque backdrop of `w` x `h` in `colour`. Cached (8).
ImagePtr background(int w, int h, std::string_view colour = "#081427");

// A mask of `size`: 255 inside a rounded rectangle filling it (corner radius
// `r`), 0 outside; hard edges.
Mask _round_mask(Size size, int r);

// The alpha of the sheen's row `y` on a layer `h` rows high whose top row has
// `peak`: trunc(peak x (1 - y / (h / 2))) for rows 0 to h // 2 - 1, else 0.
int _sheen_alpha(int peak, int y, int h);

struct GlassOptions {
  int tint = 255;   // grey level of the tint
  int alpha = 30;   // opacity of the tint
  Rgba border{255, 255, 255, 60};  // edge colour without a glow
  std::optional<std::pair<std::string, int>> bar;  // (colour, height): top bar, height + 1 rows
  int bar_h = 0;  // accepted and not used: the bar's height is bar's second value
  std::optional<std::string> glow;  // halo and a 2-pixel edge in this colour; "" counts as none
  int pad = 0;    // margin of backdrop around the box in the result
  std::optional<std::pair<std::string, double>> under;  // (colour, fraction): 4-pixel underline at the bottom right
};

// A frosted-glass panel over `box` of `bg` (blurred, tinted, with a fading
// sheen, rounded corners and a thin edge), in an image of the box grown by
// `pad`; placed at (x0 - pad, y0 - pad) it lines up with `bg`.
Image glass(const Image& bg, Box box, int radius, const GlassOptions& options = {});

// An icon tile: an opaque rounded face of `size` in `colour` with a sheen
// over its upper half, on a blurred drop shadow; the image is 8 pixels
// wider and higher than the face, which starts at (4, 2).
Image tile(Size size, std::string_view colour, int radius = 8);

// A glass card over `outer` of `bg` with the main card `inner` inside it: an
// accent header strip with a curved tail, an underline, outlines and a halo
// (stronger with `glow`), in an image of `outer` grown by `pad`.
Image neon_card(const Image& bg, Box outer, Box inner, std::string_view accent, int bar_h, int radius, int pad,
                bool glow = false);

// The settings gear: eight teeth and a hole, on a soft shadow 2 pixels
// lower, drawn at four times the size and shrunk with Lanczos. Cached (8).
ImagePtr gear_icon(int size, std::string_view colour = "#FFFFFF");

// The eight points of box `b` with its corners cut by `c` at 45 degrees,
// clockwise from the left end of the top edge.
std::vector<Point> _cham(Box b, int c);

// A vertical gradient of (max(1, w), max(1, h)) from `top` (row 0) to `bot`
// (last row), every pixel with alpha `a`; h below 1 gives one transparent row.
Image _vgrad(int w, int h, Rgb top, Rgb bot, int a = 255);

// Brushed metal: a seeded texture of horizontal streaks around `base`, box
// blurred. Equal arguments give equal pixels everywhere. Cached (64).
// RasterError for a negative spread or a size below 1 x 1.
ImagePtr _brushed(int w, int h, Rgb base, int spread = 10, int seed = 7);

// A mask of `size`, 255 inside and on the edges of polygon `pts`.
Mask _mask_poly(Size size, const std::vector<Point>& pts);

// A dark brushed-metal backdrop with a bevelled double frame just inside its
// border. Cached (4).
ImagePtr metal_background(int w, int h, std::string_view colour = "#0B0F15");

// A metal card over `outer` of `bg`: a chamfered brushed frame, dark glass,
// a side panel right of `split_x`, a slanted accent tab with two stripes and
// a drop shadow (or, with `glow`, an accent glow), in an image of `outer`
// grown by `pad`.
Image metal_card(const Image& bg, Box outer, int split_x, std::string_view accent, int bar_h, int chamfer, int pad,
                 bool glow = false);

// A glossy rounded tile in a dark metal bezel on a drop shadow; the image is
// 8 pixels wider and higher than `size`. RasterError when the face would be
// smaller than one pixel (every width of 8 or less).
Image metal_tile(Size size, std::string_view colour);

// Puts `image` into the photo image `photo` (resizing it), through Tk's C API.
void to_photo(tk::Photo& photo, const Image& image);

}  // namespace vantor::gui::splash_art
