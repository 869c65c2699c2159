// Drawings with alpha as real programs export them: ImageMagick, Pillow, netpbm and GIMP each
// write a drawing made here as the PNG and BMP files they write, in the shapes they choose
// (palette and tRNS, RGBA, a BMP with an alpha mask...). Every file is converted at every depth,
// with and without --transparent alpha, and its records must hold and show what the file
// holds, decoded here (PNG with libpng, BMP by its header and masks) and taken through the
// rules. Where a program keeps the drawing exactly, the decoded file must be the drawing, so
// that the decoding is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "colour_map.h"
#include "palm_readers.h"
#include "png_builder.h"
#include "rgba_expectations.h"
#include "test_support.h"

namespace {

// A drawing: colours and alpha, top row first.
struct Drawing {
  std::string name;
  int width;
  int height;
  RgbaPicture picture;
};

// An icon of few colours (a program may write it as a palette): a transparent ground in two
// colours, an edge of every kind of alpha, and opaque bands inside, pure green among them.
Drawing icon() {
  Drawing d{"icon", 24, 16, {}};
  d.picture.width = d.width;
  d.picture.height = d.height;
  const uint8_t edge_alpha[] = {1, 64, 127, 128, 129, 200, 254};
  const uint32_t edge_colours[] = {0xFF0000, 0x0000FF, 0x000000, 0x3C8AD5};
  const uint32_t bands[] = {0xFF0000, 0xFFFFFF, 0x000000, 0x0000FF, 0x3C8AD5, 0x00FF00};
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      const int ring = std::min({x, y, d.width - 1 - x, d.height - 1 - y});
      const int k = x + 3 * y;
      uint32_t colour = bands[(x / 2 + y) % 6];
      uint8_t alpha = 255;
      if (ring < 2) {
        colour = k % 3 == 0 ? 0xFF00FF : 0x00FF00;
        alpha = 0;
      } else if (ring == 2) {
        colour = edge_colours[k % 4];
        alpha = edge_alpha[k % 7];
      }
      d.picture.colours.push_back(colour);
      d.picture.alpha.push_back(alpha);
    }
  }
  return d;
}

// A picture of many colours (more than a palette holds) and alpha of every value.
Drawing gradient() {
  Drawing d{"gradient", 40, 24, {}};
  d.picture.width = d.width;
  d.picture.height = d.height;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      d.picture.colours.push_back(rgb(x * 6 + 5, y * 10 + 3, (x * y * 7) % 256));
      d.picture.alpha.push_back(static_cast<uint8_t>((x * 37 + y * 11) % 256));
    }
  }
  return d;
}

// The drawing as the files the programs read: PAM with alpha, raw RGBA bytes, PPM with a PGM
// of its alpha, and an RGBA PNG.
struct Sources {
  std::string pam, raw, ppm, pgm, png;
};

Sources write_sources(const ScratchDir& dir, const Drawing& d) {
  Sources s;
  const std::string size = std::to_string(d.width) + " " + std::to_string(d.height);
  Bytes pam, raw, ppm, pgm;
  const std::string pam_head = "P7\nWIDTH " + std::to_string(d.width) + "\nHEIGHT " +
                               std::to_string(d.height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::string ppm_head = "P6\n" + size + "\n255\n";
  const std::string pgm_head = "P5\n" + size + "\n255\n";
  pam.assign(pam_head.begin(), pam_head.end());
  ppm.assign(ppm_head.begin(), ppm_head.end());
  pgm.assign(pgm_head.begin(), pgm_head.end());
  std::vector<uint32_t> argb;
  for (size_t i = 0; i < d.picture.colours.size(); ++i) {
    const uint32_t c = d.picture.colours[i];
    const uint8_t a = d.picture.alpha[i];
    const Bytes rgba_bytes = {static_cast<uint8_t>(red_of(c)), static_cast<uint8_t>(green_of(c)),
                              static_cast<uint8_t>(blue_of(c)), a};
    pam.insert(pam.end(), rgba_bytes.begin(), rgba_bytes.end());
    raw.insert(raw.end(), rgba_bytes.begin(), rgba_bytes.end());
    ppm.insert(ppm.end(), rgba_bytes.begin(), rgba_bytes.begin() + 3);
    pgm.push_back(a);
    argb.push_back(uint32_t{a} << 24 | c);
  }
  s.pam = dir.file(d.name + ".pam", pam);
  s.raw = dir.file(d.name + ".rgba", raw);
  s.ppm = dir.file(d.name + ".ppm", ppm);
  s.pgm = dir.file(d.name + "-alpha.pgm", pgm);
  s.png = dir.file(d.name + "-source.png",
                   rgba_png(static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height), argb));
  return s;
}

uint32_t le(const Bytes& bytes, size_t at, int n) {
  uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

// A channel under a mask, scaled to 8 bits: round(v x 255 / (2^b - 1)).
uint32_t channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  return scale_sample((pixel & mask) >> shift, std::popcount(mask));
}

// A 16- or 32-bit BMP as the rules read it: the masks at header offset 40 with bit fields
// (compression 3 or 6), else 5-5-5 or 8-8-8; alpha under the fourth mask, at header offset 52,
// with compression 6 or inside a header of 56 bytes or more, else none; a picture whose alpha
// is 0 throughout is opaque.
RgbaPicture decode_bmp_rgba(const Bytes& bmp) {
  RgbaPicture p;
  const uint32_t header_size = le(bmp, 14, 4);
  const int32_t width = static_cast<int32_t>(le(bmp, 18, 4));
  const int32_t stored_height = static_cast<int32_t>(le(bmp, 22, 4));
  const int bits = static_cast<int>(le(bmp, 28, 2));
  const uint32_t compression = le(bmp, 30, 4);
  uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0};
  if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (compression == 3 || compression == 6) {
    for (int i = 0; i < 3; ++i) masks[i] = le(bmp, 54 + 4 * i, 4);
    if (compression == 6 || header_size >= 56) masks[3] = le(bmp, 66, 4);
  }
  const int height = std::abs(stored_height);
  const size_t stride = (static_cast<size_t>(bits) * width + 31) / 32 * 4;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y) {
    const size_t row = le(bmp, 10, 4) + (stored_height < 0 ? y : height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = le(bmp, row + static_cast<size_t>(x) * bits / 8, bits / 8);
      p.colours.push_back(
          rgb(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])));
      p.alpha.push_back(masks[3] == 0 ? 255 : static_cast<uint8_t>(channel(pixel, masks[3])));
    }
  }
  if (std::all_of(p.alpha.begin(), p.alpha.end(), [](uint8_t a) { return a == 0; })) {
    p.alpha.assign(p.alpha.size(), 255);
  }
  return p;
}

// What the file a program wrote keeps of the drawing.
enum class Keeps {
  kAll,          // its alpha, and its colours wherever alpha is not 0
  kColoursOnly,  // its colours where alpha is not 0; the file holds no alpha by the rules
  kSome,         // less (fewer colours or levels of alpha): nothing is compared
};

struct Export {
  std::string path;
  const Drawing* drawing;
  Keeps keeps;
};

// Decodes every file the program wrote, expects it to keep what it should of its drawing, and
// converts them all.
void expect_exports_convert(const std::vector<Export>& exports) {
  std::vector<std::string> paths;
  std::vector<RgbaPicture> pictures;
  for (const Export& e : exports) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(std::filesystem::exists(e.path)) << "the program did not write it";
    RgbaPicture picture;
    if (e.path.ends_with(".bmp")) {
      picture = decode_bmp_rgba(read_file(e.path));
    } else {
      RawPng png;
      std::string error;
      ASSERT_TRUE(read_raw_png(e.path, &png, &error)) << error;
      picture = rgba_of(png);
    }
    const RgbaPicture& drawn = e.drawing->picture;
    ASSERT_EQ(picture.width, drawn.width);
    ASSERT_EQ(picture.height, drawn.height);
    if (e.keeps != Keeps::kSome) {
      for (size_t i = 0; i < drawn.colours.size(); ++i) {
        const uint8_t alpha = e.keeps == Keeps::kAll ? drawn.alpha[i] : 255;
        ASSERT_EQ(picture.alpha[i], alpha) << "pixel " << i << ": alpha";
        if (drawn.alpha[i] != 0) {
          ASSERT_EQ(picture.colours[i], drawn.colours[i]) << "pixel " << i;
        }
      }
    }
    paths.push_back(e.path);
    pictures.push_back(picture);
  }
  expect_every_conversion(paths, pictures);
}

// Runs a shell command, what it prints unseen (its own redirections hold); false when it fails.
bool run_tool(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

#define SKIP_WITHOUT_TOOL(present, reason) \
  if (!(present)) GTEST_SKIP() << reason << ": its exports are not checked"

TEST(PngDrawings, ImageMagickExportsShowTheirColoursAndAlpha) {
  SKIP_WITHOUT_READERS;
  SKIP_WITHOUT_LIBPNG;
  ScratchDir dir;
  const std::string im = kImageMagick;
  const Drawing drawings[] = {icon(), gradient()};
  std::vector<Export> exports;
  for (const Drawing& d : drawings) {
    const Sources s = write_sources(dir, d);
    const std::string out = dir.path("im-" + d.name);
    // PNG as it chooses (a palette with tRNS for the icon, RGBA for the gradient), RGBA, a
    // 32-bit BMP with an alpha mask (its default BMP), and BMP3 with alpha, which puts alpha in
    // a 40-byte BMP without bit fields: no alpha by the rules.
    ASSERT_TRUE(run_tool(im + " " + s.pam + " png:" + out + ".png"));
    ASSERT_TRUE(run_tool(im + " " + s.pam + " PNG32:" + out + "-32.png"));
    ASSERT_TRUE(run_tool(im + " " + s.pam + " BMP:" + out + ".bmp"));
    ASSERT_TRUE(run_tool(im + " " + s.pam + " -define bmp3:alpha=true BMP3:" + out + "-3.bmp"));
    exports.push_back({out + ".png", &d, Keeps::kAll});
    exports.push_back({out + "-32.png", &d, Keeps::kAll});
    exports.push_back({out + ".bmp", &d, Keeps::kAll});
    exports.push_back({out + "-3.bmp", &d, Keeps::kColoursOnly});
  }
  expect_exports_convert(exports);
  SKIP_WITHOUT_DEARK;
}

// A Python that has Pillow, or "".
std::string python_with_pillow() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (run_tool(std::string(python) + " -c 'import PIL'")) return python;
  }
  return "";
}

TEST(PngDrawings, PillowExportsShowTheirColoursAndAlpha) {
  SKIP_WITHOUT_READERS;
  SKIP_WITHOUT_LIBPNG;
  const std::string python = python_with_pillow();
  SKIP_WITHOUT_TOOL(!python.empty(), "no Python with Pillow (Debian: python3-pil)");
  ScratchDir dir;
  // An RGBA PNG; and for a drawing of 256 colours or fewer, a palette PNG with each entry's
  // alpha as its transparency (tRNS).
  const std::string script = dir.file("export.py", [] {
    const std::string text = R"(import sys
from PIL import Image
raw, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
image = Image.frombytes("RGBA", (width, height), open(raw, "rb").read())
image.save(out + ".png")
pixels = list(image.getdata())
entries = sorted(set(pixels))
if len(entries) <= 256:
    palette = Image.new("P", (width, height))
    palette.putpalette([c for e in entries for c in e[:3]])
    index = {e: i for i, e in enumerate(entries)}
    palette.putdata([index[p] for p in pixels])
    palette.save(out + "-palette.png", transparency=bytes(e[3] for e in entries))
)";
    return Bytes(text.begin(), text.end());
  }());
  const Drawing drawings[] = {icon(), gradient()};
  std::vector<Export> exports;
  for (const Drawing& d : drawings) {
    const Sources s = write_sources(dir, d);
    const std::string out = dir.path("pil-" + d.name);
    ASSERT_TRUE(run_tool(python + " " + script + " " + s.raw + " " + std::to_string(d.width) + " " +
                         std::to_string(d.height) + " " + out));
    exports.push_back({out + ".png", &d, Keeps::kAll});
    if (std::filesystem::exists(out + "-palette.png")) {
      exports.push_back({out + "-palette.png", &d, Keeps::kAll});
    }
  }
  ASSERT_EQ(exports.size(), 3u) << "the icon as a palette PNG too";
  expect_exports_convert(exports);
  SKIP_WITHOUT_DEARK;
}

TEST(PngDrawings, NetpbmExportsShowTheirColoursAndAlpha) {
  SKIP_WITHOUT_READERS;
  SKIP_WITHOUT_LIBPNG;
  SKIP_WITHOUT_TOOL(have("pnmtopng") && have("pamtopng"),
                    "netpbm's pnmtopng or pamtopng is missing");
  ScratchDir dir;
  const Drawing drawings[] = {icon(), gradient()};
  std::vector<Export> exports;
  for (const Drawing& d : drawings) {
    const Sources s = write_sources(dir, d);
    const std::string out = dir.path("netpbm-" + d.name);
    // pnmtopng with the alpha as a mask (it chooses a palette where it can), pamtopng from PAM.
    ASSERT_TRUE(run_tool("pnmtopng -alpha=" + s.pgm + " " + s.ppm + " > " + out + ".png"));
    ASSERT_TRUE(run_tool("pamtopng " + s.pam + " > " + out + "-pam.png"));
    exports.push_back({out + ".png", &d, Keeps::kAll});
    exports.push_back({out + "-pam.png", &d, Keeps::kAll});
  }
  expect_exports_convert(exports);
  SKIP_WITHOUT_DEARK;
}

TEST(PngDrawings, GimpExportsShowTheirColoursAndAlpha) {
  SKIP_WITHOUT_READERS;
  SKIP_WITHOUT_LIBPNG;
  SKIP_WITHOUT_TOOL(have("gimp"), "GIMP is not installed (Debian: gimp)");
  ScratchDir dir;
  const Drawing drawings[] = {icon(), gradient()};
  std::vector<Export> exports;
  std::string script;
  for (const Drawing& d : drawings) {
    const Sources s = write_sources(dir, d);
    const std::string out = dir.path("gimp-" + d.name);
    // An RGBA PNG; 32-bit (8-8-8-8) and 16-bit (5-5-5-1) BMPs with alpha; and, made indexed,
    // a palette PNG whose transparent entry stands for alpha below 128.
    script += "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"" + s.png + "\" \"" + s.png +
              "\")))\n       (layer (car (gimp-image-get-active-layer image))))\n" +
              "  (file-png-save2 RUN-NONINTERACTIVE image layer \"" + out + ".png\" \"" + out +
              ".png\" 0 9 0 0 0 0 0 0 1)\n" +
              "  (file-bmp-save2 RUN-NONINTERACTIVE image layer \"" + out + "-8888.bmp\" \"" + out +
              "-8888.bmp\" 0 0 4)\n" + "  (file-bmp-save2 RUN-NONINTERACTIVE image layer \"" + out +
              "-5551.bmp\" \"" + out + "-5551.bmp\" 0 0 1)\n" +
              "  (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE " +
              "255 FALSE TRUE \"\")\n" +
              "  (set! layer (car (gimp-image-get-active-layer image)))\n" +
              "  (file-png-save2 RUN-NONINTERACTIVE image layer \"" + out + "-indexed.png\" \"" +
              out + "-indexed.png\" 0 9 0 0 0 0 0 0 1)\n" + "  (gimp-image-delete image))\n";
    exports.push_back({out + ".png", &d, Keeps::kAll});
    exports.push_back({out + "-8888.bmp", &d, Keeps::kAll});
    exports.push_back({out + "-5551.bmp", &d, Keeps::kSome});
    exports.push_back({out + "-indexed.png", &d, Keeps::kSome});
  }
  const std::string file = dir.file("export.scm", Bytes(script.begin(), script.end()));
  ASSERT_TRUE(
      run_tool("timeout 300 gimp -i -d -f -b '(load \"" + file + "\")' -b '(gimp-quit 0)'"));
  expect_exports_convert(exports);
  SKIP_WITHOUT_DEARK;
}

}  // namespace
