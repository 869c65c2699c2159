// Writes the benchmark's input pictures into one folder, the BMPs stored bottom row first:
//
//   small-4.bmp      4-bit, 48 x 36, grey ramp: about 1 KB, the memory baseline
//   mid-8.bmp        8-bit, 2000 x 2000, grey ramp: 4 MB
//   big-8.bmp        8-bit, 8000 x 8000, grey ramp: 64 MB
//   big-1.bmp        1-bit, 16000 x 16000, black then white, so its bits are inverted: 32 MB
//   icons/NNNN-D.bmp 1000 icons of 32 x 32 at 1, 2, 4 and 8 bits in turn, grey ramps
//   small-8.bmp      8-bit, 48 x 36, grey ramp: the baseline for conversions to 2 bits
//   small-24.bmp     24-bit, 48 x 36, the drawing below at that size: the baseline for 8 bits
//   drawing-24.bmp   24-bit, 8000 x 8000, a drawing: 192 MB (see draw_pixel)
//   mid-drawing-24.bmp  the drawing at 1000 x 1000: 3 MB, small enough that its record at 8
//                    bits fits the 16-bit size word when compressed with RLE or PackBits
//   gradient-24.bmp  24-bit, 8000 x 8000, a smooth two-way gradient of 65,536 colours: 192 MB
//   random-24.bmp    24-bit, 8000 x 8000, every pixel a colour drawn from the whole 24-bit
//                    range: 192 MB, where no cache of colours helps
//   scattered-24.bmp 24-bit, 8000 x 8000, 4,096 colours (drawn from the whole range) scattered
//                    at random: 192 MB
//   photo-24.bmp     24-bit, 8000 x 8000, the colours of photo-rgba.png below without its mask:
//                    smooth regions with sensor noise, nearly every pixel unlike its neighbour
//   small-rgba.png   8-bit RGBA, 48 x 48, a drawing on a transparent ground (see
//                    drawing_rgba_row): the baseline for PNG input
//   drawing-rgba.png the same drawing at 8000 x 8000: 256 MB of pixels, compressed like a
//                    drawing
//   photo-rgba.png   8-bit RGBA, 8000 x 8000, a noisy photograph under a soft mask (see
//                    photo_rgba_row): the hard PNG, little to compress, nearly every pixel
//                    partly transparent
//
// The PNGs are written row by row, top first.
//
//   make_bench_inputs <folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bmp_builder.h"
#include "png_builder.h"

namespace {

constexpr int kIconCount = 1000;

bool write_picture(const std::string& path, const BmpFixture& layout) {
  if (write_file(path, make_bmp(layout))) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

struct Rgb {
  double r, g, b;
};

Rgb mix(const Rgb& under, const Rgb& over, double coverage) {
  return {under.r + (over.r - under.r) * coverage, under.g + (over.g - under.g) * coverage,
          under.b + (over.b - under.b) * coverage};
}

// How much of a pixel a shape covers, from the pixel centre's signed distance to its edge
// (negative inside): a one-pixel ramp, as an anti-aliased drawing program paints edges.
double coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

// A shape of the drawing's grid at a pixel: its colour there, and how much of the pixel it
// covers. A grid of 10 x 10 shapes: discs of flat colour and bars, shaded from left to right
// when shade_bars is set, else flat, with anti-aliased edges.
struct Paint {
  Rgb colour;
  double coverage;
};

Paint grid_shape(double px, double py, int32_t width, int32_t height, bool shade_bars) {
  static const Rgb kFills[] = {{220, 40, 40},   {250, 200, 30}, {40, 90, 200},  {130, 60, 170},
                               {250, 250, 250}, {20, 20, 20},   {240, 120, 20}, {60, 170, 160}};
  const double cell_w = width / 10.0;
  const double cell_h = height / 10.0;
  const int i = std::min(9, static_cast<int>(px / cell_w));
  const int j = std::min(9, static_cast<int>(py / cell_h));
  const double cx = (i + 0.5) * cell_w;
  const double cy = (j + 0.5) * cell_h;
  const Rgb& fill = kFills[(i * 3 + j * 5) % 8];
  if ((i + j) % 2 == 0) {
    const double radius = std::min(cell_w, cell_h) * 0.35;
    const double d = std::hypot(px - cx, py - cy) - radius;
    return {fill, coverage(d)};
  }
  const double half_w = cell_w * 0.4;
  const double half_h = cell_h * 0.2;
  const double d = std::max(std::abs(px - cx) - half_w, std::abs(py - cy) - half_h);
  if (!shade_bars) return {fill, coverage(d)};
  const Rgb& other = kFills[(i * 3 + j * 5 + 3) % 8];
  const Rgb shaded = mix(fill, other, std::clamp((px - cx + half_w) / (2 * half_w), 0.0, 1.0));
  return {shaded, coverage(d)};
}

// How much of a pixel the drawing's green hill covers: everything below a wavy line at three
// quarters of the height.
double hill_coverage(double px, double py, int32_t width, int32_t height) {
  const double hill = height * (0.75 + 0.04 * std::sin(px / width * 6.283 * 3));
  return coverage(hill - py);
}

constexpr Rgb kHillGreen = {76, 154, 42};

// A flat-colour drawing as an icon artist or a drawing program makes one, at any size: a sky
// shaded from top to bottom, the hill, and the grid of shapes over them, bars shaded. Many
// distinct colours (each sky row, each edge pixel), but mostly in long runs along a row.
Rgb draw_pixel(int64_t x, int64_t y, int32_t width, int32_t height) {
  const double px = static_cast<double>(x) + 0.5;
  const double py = static_cast<double>(y) + 0.5;
  const double t = py / height;
  Rgb colour = mix(Rgb{58, 110, 200}, Rgb{232, 240, 255}, t);
  colour = mix(colour, kHillGreen, hill_coverage(px, py, width, height));
  const Paint shape = grid_shape(px, py, width, height, true);
  return mix(colour, shape.colour, shape.coverage);
}

// A 24-bit picture, its rows made by a function of the pixel's place.
template <typename Draw>
BmpFixture true_colour_picture(int32_t width, int32_t height, Draw draw) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = 24;
  fixture.rows.assign(height, Bytes(3 * static_cast<size_t>(width)));
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* p = fixture.rows[y].data();
    for (int64_t x = 0; x < width; ++x) {
      const Rgb c = draw(x, y);
      *p++ = static_cast<uint8_t>(std::lround(c.b));  // stored blue, green, red
      *p++ = static_cast<uint8_t>(std::lround(c.g));
      *p++ = static_cast<uint8_t>(std::lround(c.r));
    }
  }
  return fixture;
}

BmpFixture drawing(int32_t width, int32_t height) {
  return true_colour_picture(width, height,
                             [=](int64_t x, int64_t y) { return draw_pixel(x, y, width, height); });
}

// The drawing as an 8-bit RGBA picture on a transparent ground, as a drawing program exports
// it for an icon: the hill and the grid of shapes (bars flat: eight fills and the green), alpha
// 0 around them and ramps at their anti-aliased edges, no colour where nothing is painted.
void drawing_rgba_row(uint32_t y, uint8_t* row, uint32_t width, uint32_t height) {
  const auto w = static_cast<int32_t>(width);
  const auto h = static_cast<int32_t>(height);
  const double py = y + 0.5;
  for (uint32_t x = 0; x < width; ++x, row += 4) {
    const double px = x + 0.5;
    const double hill = hill_coverage(px, py, w, h);
    const Paint shape = grid_shape(px, py, w, h, false);
    // The shape over the hill: alpha and the colours weighed by it.
    const double alpha = shape.coverage + hill * (1 - shape.coverage);
    Rgb colour = {0, 0, 0};
    if (alpha > 0) colour = mix(kHillGreen, shape.colour, shape.coverage / alpha);
    row[0] = static_cast<uint8_t>(std::lround(colour.r));
    row[1] = static_cast<uint8_t>(std::lround(colour.g));
    row[2] = static_cast<uint8_t>(std::lround(colour.b));
    row[3] = static_cast<uint8_t>(std::lround(alpha * 255));
  }
}

// A hash of a pixel's place: noise without a pattern deflate could find.
uint32_t noise(uint32_t x, uint32_t y) {
  uint32_t n = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  n ^= n >> 15;
  n *= 0x2C1B3C6Du;
  n ^= n >> 12;
  n *= 0x297A2D39u;
  return n ^ (n >> 15);
}

uint8_t clamp_byte(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Part shift of a pixel's noise n as a step from -range to range.
double jitter(uint32_t n, int shift, int range) {
  return static_cast<double>(static_cast<int>((n >> shift) % (2 * range + 1)) - range);
}

// The photograph's colour, without its mask, at u and v (0 to 1 across and down) with noise n.
Rgb photo_colour(double u, double v, uint32_t n) {
  return {static_cast<double>(clamp_byte(255 * u + jitter(n, 0, 12))),
          static_cast<double>(clamp_byte(255 * v + jitter(n, 8, 12))),
          static_cast<double>(clamp_byte(255 - 127.5 * (u + v) + jitter(n, 16, 12)))};
}

// The hard PNG: a photograph cut out with a soft mask. A smooth two-way colour gradient with
// noise of up to 12 levels in each channel, as a camera's sensor leaves, faded out from the
// centre (alpha 255 there, 0 in the corners, with noise of up to 16 levels): nearly every pixel
// has a colour of its own and partial alpha (92 % of them), so deflate finds few repeats, the
// encoder picks the costlier filters, and each pixel's alpha has to be weighed.
void photo_rgba_row(uint32_t y, uint8_t* row, uint32_t width, uint32_t height) {
  const double v = (y + 0.5) / height;
  for (uint32_t x = 0; x < width; ++x, row += 4) {
    const double u = (x + 0.5) / width;
    const uint32_t n = noise(x, y);
    const double d = std::hypot(u - 0.5, v - 0.5) / std::hypot(0.5, 0.5);  // 1 in the corners
    const Rgb colour = photo_colour(u, v, n);
    row[0] = static_cast<uint8_t>(colour.r);
    row[1] = static_cast<uint8_t>(colour.g);
    row[2] = static_cast<uint8_t>(colour.b);
    row[3] = clamp_byte(255 * (1.2 - 1.4 * d) + jitter(n, 24, 16));
  }
}

// The low 24 bits of n as red, green and blue.
Rgb channels_of(uint32_t n) {
  return {static_cast<double>(n >> 16 & 0xFF), static_cast<double>(n >> 8 & 0xFF),
          static_cast<double>(n & 0xFF)};
}

// A colour drawn from the whole 24-bit range for a pixel: the noise of its place.
Rgb random_pixel(int64_t x, int64_t y) {
  const uint32_t n = noise(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
  return channels_of(n);
}

// The photograph's colours at 8000 x 8000, without the mask.
Rgb photo_pixel(int64_t x, int64_t y) {
  const auto ux = static_cast<uint32_t>(x);
  const auto uy = static_cast<uint32_t>(y);
  return photo_colour((ux + 0.5) / 8000, (uy + 0.5) / 8000, noise(ux, uy));
}

// One of 4,096 colours drawn from the whole range, picked by the noise of the pixel's place.
Rgb scattered_pixel(int64_t x, int64_t y) {
  const uint32_t k = noise(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) >> 20;
  const uint32_t n = noise(k, 0xC0105);
  return channels_of(n);
}

// An 8-bit RGBA PNG of one of the rows above, written row by row.
bool write_rgba_png(const std::string& path, uint32_t width, uint32_t height,
                    void (*draw_row)(uint32_t, uint8_t*, uint32_t, uint32_t)) {
  PngFixture header;
  header.width = width;
  header.height = height;
  header.colour_type = kPngRgba;
  if (write_png_file(path, header,
                     [&](uint32_t y, uint8_t* row) { draw_row(y, row, width, height); })) {
    return true;
  }
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

// Red rises from left to right and green from top to bottom in 256 steps each, blue falls with
// both: every one of the 65,536 colours appears, in runs of about width / 256 pixels.
BmpFixture gradient(int32_t width, int32_t height) {
  return true_colour_picture(width, height, [=](int64_t x, int64_t y) {
    const double r = std::floor(256.0 * x / width);
    const double g = std::floor(256.0 * y / height);
    return Rgb{r, g, std::floor(255 - (r + g) / 2)};
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder + "/icons", error);
  if (error) {
    std::fprintf(stderr, "cannot make %s/icons\n", folder.c_str());
    return 1;
  }

  // Each picture is built and written on its own so that only one is held at a time.
  bool ok = write_picture(folder + "/small-4.bmp", grey_picture(4, 48, 36));
  ok = ok && write_picture(folder + "/mid-8.bmp", grey_picture(8, 2000, 2000));
  ok = ok && write_picture(folder + "/big-8.bmp", grey_picture(8, 8000, 8000));
  BmpFixture inverted = grey_picture(1, 16000, 16000);
  inverted.palette = {0x000000, 0xFFFFFF};
  ok = ok && write_picture(folder + "/big-1.bmp", inverted);
  inverted = BmpFixture();
  ok = ok && write_picture(folder + "/small-8.bmp", grey_picture(8, 48, 36));
  ok = ok && write_picture(folder + "/small-24.bmp", drawing(48, 36));
  ok = ok && write_picture(folder + "/drawing-24.bmp", drawing(8000, 8000));
  ok = ok && write_picture(folder + "/mid-drawing-24.bmp", drawing(1000, 1000));
  ok = ok && write_picture(folder + "/gradient-24.bmp", gradient(8000, 8000));
  ok =
      ok && write_picture(folder + "/random-24.bmp", true_colour_picture(8000, 8000, random_pixel));
  ok = ok && write_picture(folder + "/scattered-24.bmp",
                           true_colour_picture(8000, 8000, scattered_pixel));
  ok = ok && write_picture(folder + "/photo-24.bmp", true_colour_picture(8000, 8000, photo_pixel));

  ok = ok && write_rgba_png(folder + "/small-rgba.png", 48, 48, drawing_rgba_row);
  ok = ok && write_rgba_png(folder + "/drawing-rgba.png", 8000, 8000, drawing_rgba_row);
  ok = ok && write_rgba_png(folder + "/photo-rgba.png", 8000, 8000, photo_rgba_row);

  const int16_t depths[] = {1, 2, 4, 8};
  char name[32];
  for (int i = 0; ok && i < kIconCount; ++i) {
    const int16_t depth = depths[i % 4];
    std::snprintf(name, sizeof name, "/icons/%04d-%d.bmp", i, depth);
    ok = write_picture(folder + name, grey_picture(depth, 32, 32));
  }
  return ok ? 0 : 1;
}
