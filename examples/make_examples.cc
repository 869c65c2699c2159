// Writes the bundled example pictures and the palettes to draw icons with. The examples are one
// 24 x 24 icon, a ring around a dot:
// - icon.bmp, in colour at 24 bits per pixel, as drawing programs export: iconweld --depth makes
//   every record of a family from it; icon-green.bmp, the same on a ground to make transparent;
// - icon-48x48.bmp and icon-green-48x48.bmp, the same two drawn at double size for the 144 dpi
//   records of a high-density family;
// - icon.png and icon-48x48.png, the colour icon on a transparent ground, its outer edge
//   anti-aliased in its alpha, for --transparent alpha;
// - icon-1.bmp .. icon-8.bmp, in greys at 1, 2, 4 and 8 bits per pixel, each drawn in the colours
//   a Palm reader shows for its record (below 8 bits a grey ramp from black at index 0 to white
//   at the top index, at 8 bits the Palm OS system palette), for runs that copy indices.
//
//   make_examples <examples folder> <palettes folder>
//     writes icon.bmp, icon-green.bmp, icon-48x48.bmp, icon-green-48x48.bmp, icon.png,
//     icon-48x48.png, icon-1.bmp .. icon-8.bmp, and grey-1bit.gpl .. grey-4bit.gpl,
//     palm-os-8bit.gpl
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "bmp_builder.h"
#include "png_builder.h"

namespace {

constexpr int kSize = 24;

// Brightness from 0 (black) to 1 (white): a white ring and dot on a black ground, with a soft
// edge so that the deeper versions show their extra grey levels.
double brightness(int x, int y) {
  const double dx = x - (kSize - 1) / 2.0;
  const double dy = y - (kSize - 1) / 2.0;
  const double r = dx * dx + dy * dy;
  if (r < 9) return 1.0;
  if (r > 64 && r < 121) return 1.0 - (r - 64) / 80.0;
  return 0.1 * (x + y) / (2 * kSize);
}

int channel(uint32_t colour, int shift) {
  return static_cast<int>(colour >> shift & 0xFF);
}

// The entry closest to a colour, the first of equally close ones.
int nearest_index(const std::vector<uint32_t>& palette, uint32_t colour) {
  int best = 0;
  long best_distance = -1;
  for (size_t i = 0; i < palette.size(); ++i) {
    long distance = 0;
    for (int shift : {16, 8, 0}) {
      const long d = channel(palette[i], shift) - channel(colour, shift);
      distance += d * d;
    }
    if (best_distance < 0 || distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

Bytes icon(int16_t depth) {
  BmpFixture fixture;
  fixture.width = kSize;
  fixture.height = kSize;
  fixture.bit_count = depth;
  // An 8-bit record's indices are shown through the system palette, so the 8-bit icon is drawn
  // in it; a grey ramp there would come out in the palette's colours.
  fixture.palette = depth == 8 ? palm_system_palette() : grey_ramp(depth);
  const int top = (1 << depth) - 1;
  for (int y = 0; y < kSize; ++y) {
    Bytes row(bmp_stride(depth, kSize), 0);
    for (int x = 0; x < kSize; ++x) {
      int index = static_cast<int>(brightness(x, y) * top + 0.5);
      if (depth == 8) {
        const uint32_t level = static_cast<uint32_t>(index);
        index = nearest_index(fixture.palette, level << 16 | level << 8 | level);
      }
      const int bit = x * depth;
      row[bit / 8] |= static_cast<uint8_t>(index << (8 - depth - bit % 8));
    }
    fixture.rows.push_back(row);
  }
  return make_bmp(fixture);
}

// The icon in colour: an orange dot in a ring that fades from teal to light blue, anti-aliased
// as a drawing program leaves it. On a navy ground that the 8-bit system palette holds; or, for
// a transparent ground, on pure green (#00FF00, the transparent colour of Palm's own icons) with
// hard outer edges, so that no blend of the ring and the ground can be taken for the ground.
//
// The drawing is measured in units of the 24 x 24 icon, each pixel by its centre, so that a larger
// icon is the same picture sampled more finely rather than the small one enlarged. Halves and
// whole numbers are exact in a double, so at 24 x 24 every value is the one the icon always had.
uint32_t colour_at(int x, int y, int size, bool green_ground) {
  const double scale = static_cast<double>(size) / kSize;
  const double dx = (x + 0.5) / scale - kSize / 2.0;
  const double dy = (y + 0.5) / scale - kSize / 2.0;
  const double r = dx * dx + dy * dy;
  auto mix = [](uint32_t a, uint32_t b, double t) {
    uint32_t c = 0;
    for (int shift : {16, 8, 0}) {
      const double v = channel(a, shift) * (1 - t) + channel(b, shift) * t;
      c |= static_cast<uint32_t>(v + 0.5) << shift;
    }
    return c;
  };
  const uint32_t ground = green_ground ? 0x00FF00 : 0x000033;
  const uint32_t inside = 0x000033;  // the ground within the ring
  const uint32_t ring = mix(0x60F0D0, 0x80B0FF, (y + 0.5) / size);
  if (r < 9) return 0xFF9020;
  if (r < 12) return mix(0xFF9020, inside, (r - 9) / 3);
  if (r > 64 && r < 121) {
    return green_ground ? (r < 100 ? mix(ring, inside, (r - 64) / 57) : ring)
                        : mix(ring, ground, (r - 64) / 57);
  }
  return r <= 64 ? inside : ground;
}

Bytes colour_icon(int size, bool green_ground) {
  BmpFixture fixture;
  fixture.width = size;
  fixture.height = size;
  fixture.bit_count = 24;
  fixture.rows = pixel_rows(
      24, size, size, [&](int32_t x, int32_t y) { return colour_at(x, y, size, green_ground); });
  return make_bmp(fixture);
}

// The colour icon as 0xAARRGGBB on a transparent ground: the disc inside the ring's outer edge
// (radius 11) in the colours of icon.bmp, each pixel of the edge as opaque as the share of it the
// disc covers, as a drawing program anti-aliases a shape, and nothing outside. The share is
// measured across the pixel at its own size, so the edge is one pixel wide at any size.
// Transparent pixels hold 0.
uint32_t alpha_colour_at(int x, int y, int size) {
  const double scale = static_cast<double>(size) / kSize;
  const double dx = (x + 0.5) / scale - kSize / 2.0;
  const double dy = (y + 0.5) / scale - kSize / 2.0;
  const double coverage = std::clamp(0.5 + (11 - std::sqrt(dx * dx + dy * dy)) * scale, 0.0, 1.0);
  const uint32_t alpha = static_cast<uint32_t>(coverage * 255 + 0.5);
  return alpha == 0 ? 0 : alpha << 24 | colour_at(x, y, size, false);
}

Bytes alpha_icon(int size) {
  std::vector<uint32_t> argb;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) argb.push_back(alpha_colour_at(x, y, size));
  }
  const uint32_t side = static_cast<uint32_t>(size);
  return rgba_png(side, side, argb);
}

// A GIMP palette file, which GIMP, Krita and Aseprite read: entries in index order.
std::string gimp_palette(const std::string& name, const std::vector<uint32_t>& colours) {
  std::string text = "GIMP Palette\nName: " + name + "\nColumns: 16\n#\n";
  char line[64];
  for (size_t i = 0; i < colours.size(); ++i) {
    std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %zu\n", channel(colours[i], 16),
                  channel(colours[i], 8), channel(colours[i], 0), i);
    text += line;
  }
  return text;
}

// Writes a file; an empty one is a picture that could not be made.
bool write(const std::string& path, const Bytes& bytes) {
  if (!bytes.empty() && write_file(path, bytes)) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

bool write(const std::string& path, const std::string& text) {
  return write(path, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <examples folder> <palettes folder>\n", argv[0]);
    return 2;
  }
  const std::string examples = argv[1];
  const std::string palettes = argv[2];
  bool ok = write(examples + "/icon.bmp", colour_icon(kSize, false));
  ok = write(examples + "/icon-green.bmp", colour_icon(kSize, true)) && ok;
  // For 144 dpi, twice the density of the 24 x 24 icon's 72 dpi.
  ok = write(examples + "/icon-48x48.bmp", colour_icon(2 * kSize, false)) && ok;
  ok = write(examples + "/icon-green-48x48.bmp", colour_icon(2 * kSize, true)) && ok;
  ok = write(examples + "/icon.png", alpha_icon(kSize)) && ok;
  ok = write(examples + "/icon-48x48.png", alpha_icon(2 * kSize)) && ok;
  for (int16_t depth : {1, 2, 4, 8}) {
    ok = write(examples + "/icon-" + std::to_string(depth) + ".bmp", icon(depth)) && ok;
  }
  for (int16_t depth : {1, 2, 4}) {
    const std::string bits = std::to_string(depth) + "bit";
    ok = write(palettes + "/grey-" + bits + ".gpl",
               gimp_palette(std::to_string(depth) + "-bit greys, black to white",
                            grey_ramp(depth))) &&
         ok;
  }
  ok = write(palettes + "/palm-os-8bit.gpl",
             gimp_palette("Palm OS 8-bit system palette", palm_system_palette())) &&
       ok;
  return ok ? 0 : 1;
}
