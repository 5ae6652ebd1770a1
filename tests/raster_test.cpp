/*
 * Tests of the raster module, each building small images or masks, drawing, copying, blurring or
 * resizing them, and checking chosen pixels or counting exact colour matches. Shape boxes include
 * both corners, while crop boxes end one past their last pixel. Sizes below one pixel and reversed
 * ranges are expected to throw RasterError rather than wrap. RED and NONE are shared reference
 * colours, NONE having every channel zero, which is also what crop and blank images hold.
 */
#include "vantor/raster.h"

#include <set>

#include <gtest/gtest.h>

namespace vantor::raster {
namespace {

constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba NONE{};

// Counts pixels exactly equal to c. Most tests use it as an area check against a hand-computed
// count.
int count(const Image& im, Rgba c) {
  int n = 0;
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) n += im.at(x, y) == c;
  return n;
}

TEST(RasterTest, sizes_below_one_pixel_are_errors_never_wrapped) {
  EXPECT_THROW(Image(0, 5), RasterError);
  EXPECT_THROW(Image(5, -1), RasterError);
  EXPECT_THROW(Mask(3, 0), RasterError);
  EXPECT_THROW(resize_lanczos(Image(4, 4), 0, 2), RasterError);
  Image im(4, 4);
  // The right edge 2 lies left of the left edge 3, so the box is narrower than one pixel.
  EXPECT_THROW(rectangle(im, {3, 0, 2, 3}, fill(RED)), RasterError);
  EXPECT_THROW(rounded_rectangle(im, {0, 0, 3, 3}, -1, fill(RED)), RasterError);
  EXPECT_THROW(composite(im, Image(4, 3)), RasterError);
  EXPECT_THROW(paste(im, Image(2, 2), 0, 0, Mask(2, 3)), RasterError);
}

TEST(RasterTest, crop_copies_and_fills_what_lies_outside_with_zero) {
  Image im(3, 2, {1, 2, 3, 255});
  // The end is exclusive here: 3-(-1) = 4 wide and 2-(-1) = 3 high. The source lands at x 1..3, y
  // 1..2.
  const Image c = im.crop({-1, -1, 3, 2});
  ASSERT_EQ(c.size(), (Size{4, 3}));
  EXPECT_EQ(c.at(0, 0), NONE);
  EXPECT_EQ(c.at(0, 2), NONE);
  EXPECT_EQ(c.at(3, 2), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(c.at(1, 1), (Rgba{1, 2, 3, 255}));
  // The zero border is the top row of 4 plus the left column of 2 below it: 12 minus 6 copied
  // pixels.
  EXPECT_EQ(count(c, NONE), 4 + 2);
  im.set(0, 0, RED);
  EXPECT_EQ(c.at(1, 1), (Rgba{1, 2, 3, 255}));  // independent of the source
}

TEST(RasterTest, shape_boxes_include_both_corners_and_outlines_lie_inside) {
  Image im(8, 6);
  rectangle(im, {1, 1, 3, 2}, fill(RED));
  // Inclusive corners: x 1..3 and y 1..2 make 3 columns by 2 rows.
  EXPECT_EQ(count(im, RED), 3 * 2);
  EXPECT_EQ(im.at(3, 2), RED);
  EXPECT_EQ(im.at(4, 2), NONE);

  Image ring(6, 6);
  rectangle(ring, {0, 0, 5, 5}, outline(RED, 2));
  // A width of 2 inside the 6x6 box leaves only x and y 2..3 empty, which is 4 pixels.
  EXPECT_EQ(count(ring, RED), 36 - 4);
  EXPECT_EQ(ring.at(2, 2), NONE);
  EXPECT_EQ(ring.at(1, 1), RED);

  // Clipped at the edge, and no trouble far outside.
  Image clip(4, 4);
  // The box is clipped to x 0..1 and y 0..3 of the image.
  rectangle(clip, {-10, -10, 1, 100}, fill(RED));
  EXPECT_EQ(count(clip, RED), 2 * 4);
}

TEST(RasterTest, drawing_writes_its_value_without_blending) {
  Image im(4, 4, {0, 0, 255, 255});
  // Radius 0 draws a plain square. The stored alpha of 10 shows the blue below was replaced, not
  // mixed.
  rounded_rectangle(im, {0, 0, 3, 3}, 0, fill(Rgba{255, 255, 255, 10}));
  EXPECT_EQ(im.at(2, 2), (Rgba{255, 255, 255, 10}));
  ellipse(im, BoxF{0, 0, 3, 3}, fill(NONE));
  EXPECT_EQ(im.at(1, 1), NONE);
}

TEST(RasterTest, rounded_shapes_are_symmetric_and_ellipses_fill_their_box) {
  Mask m(21, 13);
  // Radius 5 cuts the corners while edge midpoints stay filled. The loop checks each pixel against
  // its mirror on both axes.
  rounded_rectangle(m, {0, 0, 20, 12}, 5, fill(uint8_t{255}));
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 21; ++x) {
      EXPECT_EQ(m.at(x, y), m.at(20 - x, y));
      EXPECT_EQ(m.at(x, y), m.at(x, 12 - y));
    }
  EXPECT_EQ(m.at(0, 0), 0);
  EXPECT_EQ(m.at(10, 0), 255);
  EXPECT_EQ(m.at(0, 6), 255);

  Mask e(11, 7);
  ellipse(e, BoxF{0, 0, 10, 6}, fill(uint8_t{255}));
  EXPECT_EQ(e.at(0, 3), 255);
  EXPECT_EQ(e.at(10, 3), 255);
  EXPECT_EQ(e.at(5, 0), 255);
  EXPECT_EQ(e.at(5, 6), 255);
  EXPECT_EQ(e.at(0, 0), 0);
}

TEST(RasterTest, polygons_cover_their_edges_and_outlines_keep_inside) {
  Mask m(10, 10);
  polygon(m, {{0, 0}, {9, 0}, {9, 9}, {0, 9}}, fill(uint8_t{255}));
  EXPECT_EQ(std::count(m.data(), m.data() + 100, 255), 100);

  Image im(12, 12);
  // The square covers 1..10, so 100 pixels. A 3-pixel outline leaves the interior 4..7, which is
  // 4x4 = 16.
  polygon(im, {{1, 1}, {10, 1}, {10, 10}, {1, 10}}, outline(RED, 3));
  EXPECT_EQ(im.at(1, 1), RED);
  EXPECT_EQ(im.at(3, 5), RED);
  EXPECT_EQ(im.at(4, 5), NONE);  // the fourth ring inside is not outline
  EXPECT_EQ(im.at(0, 5), NONE);  // nothing outside the shape
  EXPECT_EQ(count(im, RED), 100 - 16);
}

TEST(RasterTest, lines_cover_both_ends_and_their_width) {
  Image im(10, 10);
  line(im, {{2, 3}, {7, 3}}, RED);
  // Both ends are included: x 2..7 is 6 pixels.
  EXPECT_EQ(count(im, RED), 6);
  EXPECT_EQ(im.at(2, 3), RED);
  EXPECT_EQ(im.at(7, 3), RED);

  Image wide(10, 10);
  line(wide, {{5, 1}, {5, 8}}, RED, 2);
  EXPECT_EQ(count(wide, RED), 2 * 8);

  // A diagonal of width 1 has no gaps: one pixel per column.
  Image diag(10, 10);
  // With a slope of 4/9, gaps would show as columns without a pixel.
  line(diag, {{0, 0}, {9, 4}}, RED);
  for (int x = 0; x < 10; ++x) {
    int n = 0;
    for (int y = 0; y < 10; ++y) n += diag.at(x, y) == RED;
    EXPECT_GE(n, 1) << x;
  }
}

TEST(RasterTest, composite_is_source_over_on_straight_alpha) {
  struct Case {
    Rgba bottom, top, want;
  };
  // Row 3 traced: alpha 128 + 128*(1-128/255) ≈ 192, colour 255*128/192 ≈ 170.
  const Case cases[] = {
      {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},
      {NONE, {10, 20, 30, 100}, {10, 20, 30, 100}},
      {{0, 0, 0, 128}, {255, 255, 255, 128}, {170, 170, 170, 192}},
      {{9, 9, 9, 77}, NONE, {9, 9, 9, 77}},
      {{9, 9, 9, 77}, {1, 2, 3, 255}, {1, 2, 3, 255}},
  };
  for (const auto& c : cases) {
    Image b(1, 1, c.bottom);
    composite(b, Image(1, 1, c.top));
    EXPECT_EQ(b.at(0, 0), c.want);
  }
  Image big(4, 4);
  // The 3x3 image spans x 2..4 and y -1..1; clipped to the image, that is x 2..3 and y 0..1.
  composite_at(big, Image(3, 3, RED), 2, -1);
  EXPECT_EQ(count(big, RED), 2 * 2);
  EXPECT_EQ(big.at(2, 0), RED);
  EXPECT_EQ(big.at(3, 1), RED);
}

TEST(RasterTest, paste_moves_every_channel_by_the_mask) {
  Image dst(3, 1, {0, 0, 0, 0});
  Mask m(3, 1);
  m.set(0, 0, 255);
  m.set(1, 0, 128);
  // The mask scales every channel, alpha included: 200*128/255 ≈ 100 and 255*128/255 = 128.
  paste(dst, Image(3, 1, {200, 100, 50, 255}), 0, 0, m);
  EXPECT_EQ(dst.at(0, 0), (Rgba{200, 100, 50, 255}));
  EXPECT_EQ(dst.at(1, 0), (Rgba{100, 50, 25, 128}));
  EXPECT_EQ(dst.at(2, 0), NONE);
  Image col(2, 2, {5, 5, 5, 5});
  // Only the mask's top-left pixel, placed at (1,1), falls inside the 2x2 image.
  paste(col, RED, 1, 1, Mask(4, 4, 255));
  EXPECT_EQ(count(col, RED), 1);
}

TEST(RasterTest, blurs_keep_flat_colour_and_transparent_pixels_lend_no_colour) {
  EXPECT_EQ(gaussian_blur(Image(9, 7, {40, 50, 60, 255}), 3), Image(9, 7, {40, 50, 60, 255}));
  Image half(20, 10);
  rectangle(half, {10, 0, 19, 9}, fill(RED));
  // Alpha spreads into the transparent half, but colour must stay pure red wherever alpha is above
  // zero.
  const Image g = gaussian_blur(half, 4);
  EXPECT_GT(g.at(8, 5).a, 0);
  EXPECT_LT(g.at(8, 5).a, 255);
  for (int x = 0; x < 20; ++x) {
    const Rgba p = g.at(x, 5);
    if (p.a > 0) {
      EXPECT_EQ((Rgba{p.r, p.g, p.b, 0}), (Rgba{255, 0, 0, 0})) << x;
    }
  }
  EXPECT_EQ(gaussian_blur(half, 0), half);

  Image dot(5, 5, {0, 0, 0, 255});
  dot.set(2, 2, {90, 180, 45, 255});
  // Radius 1 averages a 3x3 window: 90/9 = 10, 180/9 = 20, 45/9 = 5.
  const Image b = box_blur(dot, 1);
  EXPECT_EQ(b.at(1, 1), (Rgba{10, 20, 5, 255}));
  EXPECT_EQ(b.at(0, 0), (Rgba{0, 0, 0, 255}));
}

TEST(RasterTest, lanczos_shrinks_smoothly_and_keeps_flat_colour) {
  EXPECT_EQ(resize_lanczos(Image(96, 40, {7, 8, 9, 255}), 24, 10), Image(24, 10, {7, 8, 9, 255}));
  // A hard edge drawn large becomes a soft edge: a 4x shrink sees every
  // source pixel, so one column gets a partial alpha.
  Image big(40, 4);
  rectangle(big, {0, 0, 17, 3}, fill(RED));
  // Each output column covers 4 source columns. Column 4 covers 16..19, half of them red.
  const Image small = resize_lanczos(big, 10, 1);
  EXPECT_GE(small.at(2, 0).a, 245);  // Lanczos rings a little near an edge
  EXPECT_GT(small.at(4, 0).a, 20);
  EXPECT_LT(small.at(4, 0).a, 235);
  EXPECT_EQ(small.at(4, 0).r, 255);  // premultiplied: no dark fringe
  EXPECT_LE(small.at(8, 0).a, 8);
  EXPECT_EQ(widen_column(Image(1, 2, RED), 3), Image(3, 2, RED));
}

TEST(RasterTest, random_draws_are_seeded_uniform_and_the_same_everywhere) {
  Random a(7), b(7), c(8);
  std::vector<int> first;
  // The same seed must yield this exact sequence on every platform.
  for (int i = 0; i < 8; ++i) first.push_back(a.uniform(-3, 3));
  // Fixed values: the texture of every platform follows from them.
  EXPECT_EQ(first, (std::vector<int>{-3, -2, 0, 3, 2, 3, -3, -1}));
  std::set<int> seen;
  bool differs = false;
  for (int i = 0; i < 2000; ++i) {
    (void)b.next();
    const int v = c.uniform(-10, 10);
    ASSERT_GE(v, -10);
    ASSERT_LE(v, 10);
    seen.insert(v);
  }
  Random d(7);
  for (int i = 0; i < 8; ++i) differs |= d.uniform(-3, 3) != first[static_cast<size_t>(i)];
  EXPECT_FALSE(differs);
  // All 21 values from -10 to 10 must turn up in 2000 draws.
  EXPECT_EQ(seen.size(), 21u);
  // Equal bounds return that bound, and reversed bounds throw.
  EXPECT_EQ(Random(1).uniform(5, 5), 5);
  EXPECT_THROW(Random(1).uniform(1, 0), RasterError);
}

}  // namespace
}  // namespace vantor::raster
