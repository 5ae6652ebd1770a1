/*
 * These tests cover the splash-screen raster helpers: colour-text parsing, rounded and polygon
 * masks, the sheen fade, gradients and brushed-metal noise, plus the composed tiles, glass panels,
 * neon and metal cards, gear icon and backgrounds. Helpers that return shared pointers are cached
 * by their arguments; the tests compare pointers to prove a cache hit, then request other sizes
 * until the entry is evicted and a fresh pointer with equal pixels comes back. Each helper that
 * composites over a backdrop is checked to return a new image, leaving the backdrop unchanged, and
 * to read the backdrop at the offset its padding implies.
 */
#include "vantor/gui/splash_art.h"

#include <gtest/gtest.h>

namespace vantor::gui::splash_art {
namespace {

// The parsed form of "#1FC5FF", so any pixel drawn in that colour with full cover compares equal
// to it.
constexpr Rgba CYAN{31, 197, 255, 255};

// A backdrop with a different colour on every pixel, so misplaced crops show.
Image ramp(int w, int h) {
  // Red follows x, green follows y and blue steps in multiples of 30 with (x+y) mod 7; for example
  // (100, 50) is {100, 50, 90}. Crops taken from different offsets therefore differ.
  Image im(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.set(x, y, {static_cast<uint8_t>(x % 256), static_cast<uint8_t>(y % 256), static_cast<uint8_t>((x + y) % 7 * 30),
                    255});
  return im;
}

// Six hex digits are read with or without '#', and extra leading '#' signs are tolerated; digits
// past the sixth, as in an alpha pair, are ignored and lowercase is fine. Short forms, empty text,
// non-hex digits and leading spaces throw ArtError.
TEST(SplashArtTest, rgb_reads_colour_texts_and_refuses_others) {
  EXPECT_TRUE(available());
  struct Case {
    const char* text;
    Rgb want;
  };
  for (const auto& c : {Case{"#0B0F15", {11, 15, 21}}, Case{"1FC5FF", {31, 197, 255}}, Case{"##081427", {8, 20, 39}},
                        Case{"#FFFFFF80", {255, 255, 255}}, Case{"#a0b1c2", {160, 177, 194}}}) {
    EXPECT_EQ(_rgb(c.text), c.want) << c.text;
  }
  for (const char* bad : {"#FFF", "", "#", "#12345G", "#1234", " 123456"}) EXPECT_THROW(_rgb(bad), ArtError) << bad;
}

TEST(SplashArtTest, background_is_plain_and_cached_by_its_arguments) {
  // The default colour is {8, 20, 39}, the value "##081427" parses to.
  const auto small = background(4, 3);
  EXPECT_EQ(*small, Image(4, 3, {8, 20, 39, 255}));
  const auto a = background(800, 600);
  EXPECT_EQ(background(800, 600), a);  // the kept image itself
  // Eight other sizes are enough to evict the 800x600 entry, so the next call builds a new image
  // with the same pixels.
  for (int i = 1; i <= 8; ++i) background(10 + i, 10);
  const auto b = background(800, 600);
  EXPECT_NE(b, a);
  EXPECT_EQ(*b, *a);
  EXPECT_THROW(background(4, 3, "#xyz123"), ArtError);
  // A zero size fails in the raster layer, not in colour parsing.
  EXPECT_THROW(background(0, 3), raster::RasterError);
}

TEST(SplashArtTest, round_mask_cuts_its_corners) {
  // Radius 0 leaves all 10*6 = 60 mask bytes at 255.
  const Mask square = _round_mask({10, 6}, 0);
  EXPECT_EQ(std::count(square.data(), square.data() + 60, 255), 60);
  const Mask m = _round_mask({10, 6}, 3);
  for (auto [x, y] : {std::pair{0, 0}, {9, 0}, {0, 5}, {9, 5}}) EXPECT_EQ(m.at(x, y), 0) << x << "," << y;
  EXPECT_EQ(m.at(5, 3), 255);
}

TEST(SplashArtTest, sheen_rows_fade_from_their_peak_to_the_middle) {
  const std::vector<int> h40{40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 7, 6, 3, 2};
  const std::vector<int> h48{40, 38, 36, 35, 33, 31, 30, 28, 26, 25, 23, 21, 20, 18, 16, 15, 13, 11, 10, 8, 6, 5, 3, 1};
  // Only rows above h/2 get sheen and the peak is always on row 0; with h = 5 that is two rows, 40
  // and 24, while with h of 1 or 0 no row qualifies.
  for (const auto& [h, want] : {std::pair{40, h40}, std::pair{48, h48}, std::pair{5, std::vector<int>{40, 24}},
                                std::pair{3, std::vector<int>{40}}, std::pair{2, std::vector<int>{40}},
                                std::pair{1, std::vector<int>{}}, std::pair{0, std::vector<int>{}}}) {
    std::vector<int> got;
    for (int y = 0; y < h; ++y)
      if (y < h / 2) got.push_back(_sheen_alpha(40, y, h));
      else EXPECT_EQ(_sheen_alpha(40, y, h), 0);
    EXPECT_EQ(got, want) << "h " << h;
  }
  // The glass panel's sheen, 16 at the top of a panel 40 high.
  EXPECT_EQ(_sheen_alpha(16, 0, 40), 16);
  EXPECT_EQ(_sheen_alpha(16, 1, 40), 15);
  EXPECT_EQ(_sheen_alpha(16, 10, 40), 8);
  EXPECT_EQ(_sheen_alpha(16, 19, 40), 0);
  EXPECT_EQ(_sheen_alpha(16, 20, 40), 0);
}

TEST(SplashArtTest, tile_places_a_rounded_face_over_its_shadow) {
  // The 48x48 result is the 40x40 face plus room for its shadow; the face covers rows 2 to 41,
  // centred at column 24.
  const Image t = tile({40, 40}, "#1FC5FF");
  ASSERT_EQ(t.size(), (Size{48, 48}));
  // Lower half of the face: exactly the colour; upper rows: lit by the sheen.
  for (int y = 2 + 20; y <= 41; ++y) EXPECT_EQ(t.at(24, y), CYAN) << y;
  Image lit(1, 1, CYAN);
  // Expected top row: cyan with the 40-alpha white sheen laid over it.
  raster::composite(lit, Image(1, 1, {255, 255, 255, 40}));
  EXPECT_EQ(t.at(24, 2), lit.at(0, 0));
  // Outside the rounded face corner the shadow shows, never the face.
  EXPECT_LT(t.at(4, 2).a, 255);
  EXPECT_EQ(t.at(47, 0), (Rgba{}));
  const Image square = tile({40, 40}, "#1FC5FF", 0);
  // With radius 0 the face's bottom-left corner at (4, 41) is fully painted, so the face starts at
  // column 4.
  EXPECT_EQ(square.at(4, 41), CYAN);
}

TEST(SplashArtTest, glass_frames_the_frosted_box_and_leaves_the_backdrop_alone) {
  const Image bg = ramp(400, 240);
  const Image before = bg;
  // The pad grows the crop by 12 on every side: 200+24 by 120+24.
  EXPECT_EQ(glass(bg, {100, 50, 300, 170}, 12, {.pad = 12}).size(), (Size{224, 144}));
  const Image g = glass(bg, {100, 50, 300, 170}, 12);
  ASSERT_EQ(g.size(), (Size{200, 120}));
  const Rgba edge{255, 255, 255, 60};
  for (int x = 20; x < 180; x += 7) {
    // The 60-alpha white outline is one pixel thick on rows 0 and 119 and on column 0; row 1 is
    // already inside.
    EXPECT_EQ(g.at(x, 0), edge);
    EXPECT_EQ(g.at(x, 119), edge);
    EXPECT_NE(g.at(x, 1), edge);
  }
  EXPECT_EQ(g.at(0, 60), edge);
  // Outside the rounded corner the crop is the backdrop at the box's origin (100, 50).
  EXPECT_EQ(g.at(0, 0), bg.at(100, 50));  // outside the rounded corner
  EXPECT_EQ(bg, before);

  const Image glow = glass(bg, {100, 50, 300, 170}, 12, {.glow = "#1FC5FF", .pad = 12});
  for (int x = 40; x < 180; x += 9) {
    // With pad 12 the panel starts at row 12, and the glow line fills rows 12 and 13.
    EXPECT_EQ(glow.at(x + 12, 12), CYAN);
    EXPECT_EQ(glow.at(x + 12, 13), CYAN);
    EXPECT_NE(glow.at(x + 12, 14), CYAN);
  }
  // (100, 8) lies in the pad above the panel and maps to backdrop (100+100-12, 50+8-12).
  EXPECT_NE(glow.at(100, 8), bg.at(100 + 88, 46));  // the halo lies around the panel
  // An empty glow string draws exactly what no glow draws.
  EXPECT_EQ(glass(bg, {100, 50, 300, 170}, 12, {.glow = "", .pad = 12}), glass(bg, {100, 50, 300, 170}, 12, {.pad = 12}));

  // The bar is one row taller than its height; the edge covers row 0.
  const Image bar = glass(bg, {100, 50, 300, 170}, 0, {.bar = std::pair<std::string, int>{"#1FC5FF", 6}});
  for (int y = 1; y <= 6; ++y)
    for (int x = 1; x < 199; x += 13) EXPECT_EQ(bar.at(x, y), CYAN) << x << "," << y;
  EXPECT_NE(bar.at(50, 7), CYAN);
  // Passing bar_h 40 yields the same image as leaving it out.
  EXPECT_EQ(glass(bg, {100, 50, 300, 170}, 0, {.bar = std::pair<std::string, int>{"#1FC5FF", 6}, .bar_h = 40}), bar);

  // The underline spans the right 0.38 of the 200-wide panel: 200*0.62 = 124 gives columns 124 to
  // 198, since column 199 is the outline. It lies on rows 116 to 118.
  const Image under = glass(bg, {100, 50, 300, 170}, 0, {.under = std::pair<std::string, double>{"#1FC5FF", 0.38}});
  for (int y = 116; y <= 118; ++y) {
    EXPECT_EQ(under.at(124, y), CYAN);
    EXPECT_EQ(under.at(198, y), CYAN);
    EXPECT_NE(under.at(123, y), CYAN);
    EXPECT_EQ(under.at(199, y), edge);
  }
  // A fraction of 0 draws no underline at all.
  EXPECT_EQ(glass(bg, {100, 50, 300, 170}, 0, {.under = std::pair<std::string, double>{"#1FC5FF", 0.0}}),
            glass(bg, {100, 50, 300, 170}, 0));

  // Reaching past the backdrop gives transparent pixels there.
  const Image edge_panel = glass(bg, {0, 0, 100, 60}, 8, {.pad = 10});
  EXPECT_EQ(edge_panel.at(2, 2), (Rgba{}));
  EXPECT_THROW(glass(bg, {0, 0, 100, 60}, 8, {.glow = "#12"}), ArtError);
}

TEST(SplashArtTest, neon_card_covers_the_grown_box_and_is_repeatable) {
  const Image bg = ramp(500, 300);
  const Image before = bg;
  const Image card = neon_card(bg, {100, 50, 400, 250}, {110, 60, 300, 240}, "#1FC5FF", 30, 14, 18);
  // The last argument grows the 300x200 box by 18 on each side, giving 336x236 with origin (82,
  // 32) on the backdrop.
  ASSERT_EQ(card.size(), (Size{336, 236}));
  EXPECT_EQ(card, neon_card(bg, {100, 50, 400, 250}, {110, 60, 300, 240}, "#1FC5FF", 30, 14, 18));
  EXPECT_EQ(bg, before);
  EXPECT_EQ(card.at(0, 0), bg.at(82, 32));  // beyond the halo's reach
  // The strip's full height right of the tail: rows 28 to 57 at column 200.
  EXPECT_EQ(card.at(200, 30), CYAN);
  EXPECT_EQ(card.at(200, 57), CYAN);
  EXPECT_NE(card.at(200, 58), CYAN);
  // The tail keeps its top t = 9 rows only.
  EXPECT_EQ(card.at(40, 36), CYAN);
  EXPECT_NE(card.at(40, 40), CYAN);
  // The underline: columns 100 to 210 on rows 204 to 207.
  EXPECT_EQ(card.at(150, 205), CYAN);
  EXPECT_NE(card.at(150, 203), CYAN);
  // The trailing flag changes the drawing.
  EXPECT_NE(neon_card(bg, {100, 50, 400, 250}, {110, 60, 300, 240}, "#1FC5FF", 30, 14, 18, true), card);
}

TEST(SplashArtTest, gear_icon_is_cached_and_shows_the_shadow_through_its_hole) {
  const auto g = gear_icon(24);
  ASSERT_EQ(g->size(), (Size{24, 24}));
  // With white as the default colour, this call hits the same cache entry.
  EXPECT_EQ(gear_icon(24, "#FFFFFF"), g);
  const Rgba centre = g->at(12, 12);
  // The centre hole lets the dark, translucent shadow through, not the white face.
  EXPECT_LT(centre.a, 80);
  EXPECT_LT(centre.r, 60);
  EXPECT_GE(g->at(12, 3).a, 250);  // a tooth's root, solid white
  EXPECT_GT(g->at(12, 3).r, 240);
  for (int i = 0; i < 8; ++i) gear_icon(10 + i);
  EXPECT_NE(gear_icon(24), g);
  EXPECT_THROW(gear_icon(24, "#FF"), ArtError);
}

TEST(SplashArtTest, chamfered_boxes_gradients_and_polygon_masks) {
  // Eight points clockwise from the top edge; a cut of 0 still gives eight points, with corners
  // repeated.
  EXPECT_EQ(_cham({0, 0, 10, 6}, 2),
            (std::vector<Point>{{2, 0}, {8, 0}, {10, 2}, {10, 4}, {8, 6}, {2, 6}, {0, 4}, {0, 2}}));
  EXPECT_EQ(_cham({0, 0, 10, 6}, 0),
            (std::vector<Point>{{0, 0}, {10, 0}, {10, 0}, {10, 6}, {10, 6}, {0, 6}, {0, 6}, {0, 0}}));

  struct Case {
    int w, h;
    Rgb top, bot;
    int a;
    std::vector<Rgba> rows;
  };
  // Rows interpolate top to bottom and truncate; row 1 of 4 is 200+(10-200)/3 = 136.67, giving
  // 136. A 0x0 request gives one transparent black pixel.
  const Case cases[] = {
      {2, 3, {0, 0, 0}, {100, 200, 255}, 255, {{0, 0, 0, 255}, {50, 100, 127, 255}, {100, 200, 255, 255}}},
      {3, 4, {200, 210, 220}, {10, 12, 16}, 110,
       {{200, 210, 220, 110}, {136, 144, 152, 110}, {73, 78, 84, 110}, {10, 12, 16, 110}}},
      {5, 1, {1, 2, 3}, {9, 9, 9}, 255, {{1, 2, 3, 255}}},
      {0, 0, {1, 2, 3}, {9, 9, 9}, 255, {{0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    const Image g = _vgrad(c.w, c.h, c.top, c.bot, c.a);
    ASSERT_EQ(g.size(), (Size{std::max(1, c.w), std::max(1, c.h)}));
    for (int y = 0; y < g.height(); ++y)
      for (int x = 0; x < g.width(); ++x) EXPECT_EQ(g.at(x, y), c.rows[static_cast<size_t>(y)]) << x << "," << y;
  }

  // Vertices are part of the mask, and (9, 9) lies beyond the hypotenuse.
  const Mask tri = _mask_poly({10, 10}, {{0, 0}, {9, 0}, {0, 9}});
  EXPECT_EQ(tri.at(0, 0), 255);
  EXPECT_EQ(tri.at(9, 0), 255);
  EXPECT_EQ(tri.at(0, 9), 255);
  EXPECT_EQ(tri.at(9, 9), 0);
}

TEST(SplashArtTest, brushed_metal_is_seeded_clamped_and_cached) {
  const auto a = _brushed(64, 32, {78, 86, 96}, 8);
  EXPECT_EQ(_brushed(64, 32, {78, 86, 96}, 8), a);
  // The fifth argument is a seed; a different seed gives different noise for the same size and
  // colour.
  EXPECT_NE(*_brushed(64, 32, {78, 86, 96}, 8, 8), *a);  // another seed, another texture
  // 64 other sizes evict the 64x32 entry, which is then rebuilt with equal pixels.
  for (int i = 0; i < 64; ++i) _brushed(8 + i, 4, {78, 86, 96}, 8);
  const auto again = _brushed(64, 32, {78, 86, 96}, 8);
  EXPECT_NE(again, a);
  EXPECT_EQ(*again, *a);

  auto range = [](const Image& im) {
    int lo = 255, hi = 0, alpha_lo = 255;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) {
        const Rgba p = im.at(x, y);
        lo = std::min({lo, int(p.r), int(p.g), int(p.b)});
        hi = std::max({hi, int(p.r), int(p.g), int(p.b)});
        alpha_lo = std::min(alpha_lo, int(p.a));
      }
    return std::tuple{lo, hi, alpha_lo};
  };
  // Noise is clamped: black with amplitude 0 stays within 0 to 3, white with 10 stays within 242
  // to 255, and no pixel wraps or loses opacity.
  const auto [lo0, hi0, a0] = range(*_brushed(40, 30, {0, 0, 0}, 0));
  EXPECT_GE(lo0, 0);
  EXPECT_LE(hi0, 3);
  EXPECT_EQ(a0, 255);
  const auto [lo1, hi1, a1] = range(*_brushed(40, 30, {255, 255, 255}, 10));
  EXPECT_GE(lo1, 242);
  EXPECT_LE(hi1, 255);
  EXPECT_EQ(a1, 255);
  EXPECT_THROW(_brushed(40, 30, {0, 0, 0}, -1), raster::RasterError);
}

TEST(SplashArtTest, metal_background_draws_its_bevel_lines_inside_the_border) {
  const auto bg = metal_background(1280, 720);
  EXPECT_EQ(metal_background(1280, 720), bg);
  // The light bevel line runs along row 3 and the dark one along row 6, inside the border.
  EXPECT_EQ(bg->at(35, 3), (Rgba{120, 132, 146, 255}));
  EXPECT_EQ(bg->at(38, 6), (Rgba{30, 36, 44, 255}));
  EXPECT_NE(bg->at(3, 3), (Rgba{120, 132, 146, 255}));
  for (int y = 0; y < bg->height(); y += 5)
    for (int x = 0; x < bg->width(); x += 3) ASSERT_EQ(bg->at(x, y).a, 255);
  // Chamfer 8 below a width of 360, 9 from there.
  const auto narrow = metal_background(359, 100);
  EXPECT_EQ(narrow->at(11, 3), (Rgba{120, 132, 146, 255}));
  EXPECT_NE(narrow->at(10, 3), (Rgba{120, 132, 146, 255}));
  const auto wide = metal_background(360, 100);
  EXPECT_EQ(wide->at(12, 3), (Rgba{120, 132, 146, 255}));
  EXPECT_NE(wide->at(11, 3), (Rgba{120, 132, 146, 255}));
}

TEST(SplashArtTest, metal_card_follows_the_worked_example) {
  const Image bg = ramp(600, 300);
  const Image before = bg;
  const Image card = metal_card(bg, {100, 50, 500, 250}, 380, "#1FC5FF", 20, 14, 12);
  // A pad of 12 on each side of the 400x200 box gives 424x224, with origin (88, 38) on the
  // backdrop.
  ASSERT_EQ(card.size(), (Size{424, 224}));
  EXPECT_EQ(bg, before);
  EXPECT_EQ(card.at(200, 12), (Rgba{215, 225, 235, 255}));   // the frame's highlight
  EXPECT_EQ(card.at(406, 21), (Rgba{215, 225, 235, 255}));   // along the top-right cut
  EXPECT_EQ(card.at(200, 205), (Rgba{10, 12, 16, 255}));     // the glass outline
  EXPECT_EQ(card.at(230, 28), (Rgba{6, 43, 56, 255}));       // the tab's fill
  EXPECT_EQ(card.at(230, 38), CYAN);                         // the tab's bottom edge
  EXPECT_EQ(card.at(350, 100), (Rgba{14, 18, 24, 255}));     // the side panel
  EXPECT_EQ(card.at(290, 100), (Rgba{4, 6, 8, 255}));        // the groove
  EXPECT_EQ(card.at(0, 0), bg.at(88, 38));                   // the margin far from the shadow
  // Every pixel inside the card's chamfered outline, cut 14, must be fully opaque.
  const Mask shape = _mask_poly({424, 224}, _cham({12, 12, 411, 211}, 14));
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 424; ++x)
      if (shape.at(x, y) == 255) {
        ASSERT_EQ(card.at(x, y).a, 255) << x << "," << y;
      }

  const Image glow = metal_card(bg, {100, 50, 500, 250}, 380, "#1FC5FF", 20, 14, 12, true);
  // The glow flag turns the glass outline cyan and puts a halo above the card.
  EXPECT_EQ(glow.at(200, 205), CYAN);
  EXPECT_NE(glow.at(200, 4), card.at(200, 4));  // a halo above instead of the shadow below
  const Image no_pad = metal_card(bg, {100, 50, 500, 250}, 380, "#1FC5FF", 20, 14, 0);
  EXPECT_EQ(no_pad.size(), (Size{400, 200}));
}

TEST(SplashArtTest, metal_tile_sets_its_face_in_the_bezel) {
  const Image t = metal_tile({64, 64}, "#1FC5FF");
  // 8 pixels wider and taller than the face, to hold the shadow.
  ASSERT_EQ(t.size(), (Size{72, 72}));
  EXPECT_EQ(t.at(36, 8), (Rgba{121, 255, 255, 200}));   // the rim
  EXPECT_EQ(t.at(61, 30), (Rgba{121, 255, 255, 200}));
  EXPECT_EQ(t.at(36, 57), (Rgba{15, 94, 119, 255}));    // the face near its bottom
  EXPECT_EQ(t.at(10, 8).a, 255);                        // the face's corner shows the bezel
  EXPECT_NE(t.at(10, 8), (Rgba{121, 255, 255, 200}));
  EXPECT_EQ(t.at(4, 33).a, 255);                        // the bezel's left edge
  EXPECT_LT(t.at(71, 71).a, 160);                       // shadow only

  struct Case {
    Size size;
    int rim_x, rim_y;
  };
  // The rim's position scales with the tile size, yet its alpha is always 200.
  for (const auto& c : {Case{{30, 30}, 19, 6}, Case{{120, 60}, 64, 14}})
    EXPECT_EQ(metal_tile(c.size, "#1FC5FF").at(c.rim_x, c.rim_y).a, 200) << c.size.w;
  // A white rim stays white, while a black one comes out as grey 90.
  EXPECT_EQ(metal_tile({40, 40}, "#FFFFFF").at(24, 6), (Rgba{255, 255, 255, 200}));
  EXPECT_EQ(metal_tile({40, 40}, "#000000").at(24, 6), (Rgba{90, 90, 90, 200}));

  // Sizes of 8 or less on either side throw, and so does 200x30; 9x9 is accepted.
  for (const Size bad : {Size{8, 8}, Size{5, 30}, Size{40, 8}, Size{200, 30}})
    EXPECT_THROW(metal_tile(bad, "#1FC5FF"), raster::RasterError) << bad.w << "x" << bad.h;
  EXPECT_NO_THROW(metal_tile({9, 9}, "#1FC5FF"));
}

}  // namespace
}  // namespace vantor::gui::splash_art
