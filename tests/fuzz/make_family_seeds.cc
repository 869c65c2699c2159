// Writes seeds for the family fuzz target (family_fuzz.cc): families that the program makes with
// many settings (every depth with each compression, transparent or not, at 72 and 144 dpi;
// copied records with their colour tables; families of several records with the joining
// header), and small families built here byte by byte with what other writers put in them
// (version 0 records, colour tables in version 1 records, 16-bit version 1 records with the
// direct-colour block, 8-bit version 1 records, version 3 headers longer than 24 bytes).
//   make_family_seeds <folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "driver.h"

namespace {

constexpr uint32_t kGreen = 0x00FF00;

// A true-colour icon: bands of red, blue, white and black inside a frame of green ground.
Bytes icon(int width, int height) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = 24;
  fixture.rows = pixel_rows(24, width, height, [&](int32_t x, int32_t y) -> uint32_t {
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return kGreen;
    const uint32_t bands[] = {0xFF0000, 0x0000FF, 0xFFFFFF, 0x000000};
    return bands[(x / 2 + y) % 4];
  });
  return make_bmp(fixture);
}

struct Seeds {
  std::string dir;
  std::string scratch;
  int count = 0;
};

void write_seed(Seeds* seeds, const Bytes& family) {
  write_file(seeds->dir + "/family-" + std::to_string(seeds->count++), family);
}

// Runs the program on these arguments (inputs and settings, without the output) and keeps the
// family as a seed when it converts every input.
void program_family(Seeds* seeds, const std::vector<std::string>& args) {
  const std::string out = seeds->scratch + "/out.prc";
  std::vector<const char*> argv = {"iconweld"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(out.c_str());
  std::FILE* messages = std::fopen("/dev/null", "w");
  const int status = run_iconweld(static_cast<int>(argv.size()), argv.data(), messages);
  std::fclose(messages);
  if (status == kExitSuccess) write_seed(seeds, read_file(out));
  std::remove(out.c_str());
}

void put16(Bytes* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

void put32(Bytes* out, uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}

enum class Method { kNone, kScanline, kRle, kPackBits };

// A record built by hand: header fields, then what follows the header.
struct HandRecord {
  int width = 0;
  int height = 0;
  int depth = 1;
  int pixel_size = -1;  // the header's byte, when not the depth (version 0 has 0)
  int version = 1;
  int flags = 0;
  int density = 72;
  int header_bytes = 24;  // version 3
  uint32_t transparent = 0;
  Method method = Method::kNone;
  std::vector<uint32_t> table;  // written with flag 0x4000
  bool direct_block = false;    // versions 1 and 2 at 16 bits
  uint32_t block_colour = 0;    // its transparent colour, 0xRRGGBB
  std::vector<Bytes> rows;      // each row_bytes long
};

// The rows compressed plainly: scanline bytes that differ from the row above, RLE runs of up to
// 255, PackBits literals of up to 128 units.
Bytes compress(const HandRecord& r) {
  Bytes out;
  const size_t unit = r.depth == 16 ? 2 : 1;
  for (size_t y = 0; y < r.rows.size(); ++y) {
    const Bytes& row = r.rows[y];
    if (r.method == Method::kScanline) {
      for (size_t group = 0; group < row.size(); group += 8) {
        uint8_t flag = 0;
        Bytes follow;
        for (size_t k = 0; k < 8 && group + k < row.size(); ++k) {
          if (y == 0 || row[group + k] != r.rows[y - 1][group + k]) {
            flag |= 0x80 >> k;
            follow.push_back(row[group + k]);
          }
        }
        out.push_back(flag);
        out.insert(out.end(), follow.begin(), follow.end());
      }
    } else if (r.method == Method::kRle) {
      for (size_t x = 0; x < row.size();) {
        size_t run = 1;
        while (x + run < row.size() && run < 255 && row[x + run] == row[x]) ++run;
        out.push_back(static_cast<uint8_t>(run));
        out.push_back(row[x]);
        x += run;
      }
    } else {
      for (size_t x = 0; x < row.size();) {
        const size_t units = std::min<size_t>(128, (row.size() - x) / unit);
        out.push_back(static_cast<uint8_t>(units - 1));
        out.insert(out.end(), row.begin() + x, row.begin() + x + units * unit);
        x += units * unit;
      }
    }
  }
  return out;
}

// The record's bytes with its fill; the next-record offset points right after them unless last.
Bytes hand_record(const HandRecord& r, bool last) {
  const int row_bytes = r.rows.empty() ? 0 : static_cast<int>(r.rows[0].size());
  int flags = r.flags;
  if (!r.table.empty()) flags |= 0x4000;
  if (r.method != Method::kNone) flags |= 0x8000;
  const int type = r.method == Method::kRle ? 1 : r.method == Method::kPackBits ? 2 : 0;
  Bytes body;
  if (!r.table.empty()) {
    put16(&body, static_cast<uint32_t>(r.table.size()));
    for (size_t i = 0; i < r.table.size(); ++i)
      put32(&body, static_cast<uint32_t>(i) << 24 | r.table[i]);
  }
  if (r.direct_block)
    body.insert(body.end(),
                {5, 6, 5, 0, 0, static_cast<uint8_t>(r.block_colour >> 16),
                 static_cast<uint8_t>(r.block_colour >> 8), static_cast<uint8_t>(r.block_colour)});
  if (r.method == Method::kNone) {
    for (const Bytes& row : r.rows) body.insert(body.end(), row.begin(), row.end());
  } else {
    const Bytes packed = compress(r);
    if (r.version == 3) {
      put32(&body, static_cast<uint32_t>(packed.size() + 4));
    } else {
      put16(&body, static_cast<uint32_t>(packed.size() + 2));
    }
    body.insert(body.end(), packed.begin(), packed.end());
  }
  const size_t header = r.version == 3 ? static_cast<size_t>(r.header_bytes) : 16;
  const size_t length = (header + body.size() + 3) / 4 * 4;
  Bytes out;
  put16(&out, static_cast<uint32_t>(r.width));
  put16(&out, static_cast<uint32_t>(r.height));
  put16(&out, static_cast<uint32_t>(row_bytes));
  put16(&out, static_cast<uint32_t>(flags));
  out.push_back(static_cast<uint8_t>(r.pixel_size >= 0 ? r.pixel_size : r.depth));
  out.push_back(static_cast<uint8_t>(r.version));
  if (r.version == 3) {
    out.push_back(static_cast<uint8_t>(r.header_bytes));
    out.push_back(r.depth == 16 ? 1 : 0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(type));
    put16(&out, static_cast<uint32_t>(r.density));
    put32(&out, r.transparent);
    put32(&out, last ? 0 : static_cast<uint32_t>(length));
    out.resize(header, 0);
  } else if (r.version == 0) {
    out.resize(16, 0);
  } else {
    put16(&out, last ? 0 : static_cast<uint32_t>(length / 4));
    out.push_back(r.version == 2 ? static_cast<uint8_t>(r.transparent) : 0);
    out.push_back(r.version == 2 ? static_cast<uint8_t>(type) : 0);
    put16(&out, 0);
  }
  out.insert(out.end(), body.begin(), body.end());
  out.resize(length, 0);
  return out;
}

Bytes joining_header() {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0};
}

Bytes family_of(const std::vector<Bytes>& pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Rows of a picture whose bytes differ along each row and from row to row, with a run in the
// middle row (for RLE and PackBits) and a row equal to the one above (for scanline).
std::vector<Bytes> patterned(int row_bytes, int height) {
  std::vector<Bytes> rows;
  for (int y = 0; y < height; ++y) {
    Bytes row(static_cast<size_t>(row_bytes));
    for (int x = 0; x < row_bytes; ++x) row[x] = static_cast<uint8_t>(x * 37 + y * 11 + 5);
    if (y == 1) row.assign(row.size(), 0x5A);
    if (y == 2 && height > 3) row = rows[1];
    rows.push_back(row);
  }
  return rows;
}

HandRecord hand(int width, int height, int depth, int version, Method method) {
  HandRecord r;
  r.width = width;
  r.height = height;
  r.depth = depth;
  r.version = version;
  r.method = method;
  const int row_bytes = (width * depth + 15) / 16 * 2;
  r.rows = patterned(row_bytes, height);
  if (depth < 16) {
    // The bits past the last pixel are 0, as writers leave them.
    const int used = width * depth % 8;
    for (Bytes& row : r.rows) {
      for (int i = (width * depth + 7) / 8; i < row_bytes; ++i) row[i] = 0;
      if (used != 0) row[(width * depth) / 8] &= static_cast<uint8_t>(0xFF00 >> used);
    }
  }
  return r;
}

void hand_built(Seeds* seeds) {
  // Version 0: one bit a pixel, pixel size 0 or 1, no next-record offset; alone, and with bytes
  // after it that are no record.
  HandRecord v0 = hand(10, 4, 1, 0, Method::kNone);
  v0.pixel_size = 0;
  write_seed(seeds, hand_record(v0, true));
  v0.pixel_size = 1;
  write_seed(seeds, family_of({hand_record(v0, true),
                               hand_record(hand(3, 2, 1, 1, Method::kNone), true)}));
  // Colour tables in version 1 records below 8 bits, and in version 2 at 8 bits.
  for (int depth : {1, 2, 4}) {
    HandRecord r = hand(7, 5, depth, 1, depth == 2 ? Method::kScanline : Method::kNone);
    for (int i = 0; i < (1 << depth); ++i) r.table.push_back(static_cast<uint32_t>(i) * 0x102030);
    write_seed(seeds, family_of({hand_record(hand(7, 5, 1, 1, Method::kNone), false),
                                 hand_record(r, true)}));
  }
  HandRecord table8 = hand(6, 5, 8, 2, Method::kRle);
  for (int i = 0; i < 200; ++i) table8.table.push_back(static_cast<uint32_t>(i) * 0x010101);
  for (Bytes& row : table8.rows) {
    for (uint8_t& b : row) b %= 200;
  }
  table8.flags |= 0x2000;
  table8.transparent = 7;
  write_seed(seeds, hand_record(table8, true));
  // 16-bit version 1 records with the direct-colour block, as pnmtopalm writes them: opaque,
  // transparent, scanline; and a version 2 one with PackBits.
  for (Method method : {Method::kNone, Method::kScanline}) {
    HandRecord r = hand(5, 4, 16, 1, method);
    r.flags = 0x0400;
    r.direct_block = true;
    write_seed(seeds, family_of({hand_record(hand(5, 4, 1, 1, Method::kNone), false),
                                 hand_record(r, true)}));
    r.flags |= 0x2000;
    r.block_colour = 0x10FF20;
    write_seed(seeds, hand_record(r, true));
  }
  HandRecord v2_16 = hand(6, 4, 16, 2, Method::kPackBits);
  v2_16.flags = 0x0400 | 0x2000;
  v2_16.direct_block = true;
  v2_16.block_colour = kGreen;
  write_seed(seeds, hand_record(v2_16, true));
  // An 8-bit version 1 record, not standard but read.
  write_seed(seeds, family_of({hand_record(hand(4, 3, 1, 1, Method::kNone), false),
                               hand_record(hand(4, 3, 8, 1, Method::kScanline), true)}));
  // Low-density records, the joining header and version 3 ones: headers of 24 and 28 bytes,
  // 16-bit with a transparent value, a colour table, each compression.
  HandRecord high16 = hand(9, 6, 16, 3, Method::kPackBits);
  high16.density = 144;
  high16.flags = 0x0400 | 0x2000;
  high16.transparent = 0x07E0;
  HandRecord high4 = hand(9, 6, 4, 3, Method::kRle);
  high4.density = 108;
  high4.header_bytes = 28;
  for (int i = 0; i < 16; ++i) high4.table.push_back(static_cast<uint32_t>(i) * 0x111111);
  high4.flags |= 0x2000;
  high4.transparent = 3;
  HandRecord high2 = hand(13, 9, 2, 3, Method::kScanline);
  high2.density = 216;
  write_seed(seeds, family_of({hand_record(hand(5, 4, 1, 1, Method::kNone), false),
                               hand_record(hand(5, 4, 2, 2, Method::kScanline), false),
                               joining_header(), hand_record(high4, false),
                               hand_record(high2, false), hand_record(high16, true)}));
  // Version 3 records alone, without a joining header.
  HandRecord high8 = hand(8, 8, 8, 3, Method::kNone);
  high8.density = 288;
  write_seed(seeds, family_of({hand_record(high8, false), hand_record(high16, true)}));
}

void program_families(Seeds* seeds) {
  const std::string small = seeds->scratch + "/small.bmp";
  const std::string large = seeds->scratch + "/large.bmp";
  write_file(small, icon(9, 7));
  write_file(large, icon(14, 11));
  const char* methods[] = {"none", "scanline", "rle", "packbits", "best"};
  // One record at each depth, with each method, opaque and transparent, at 72 and 144 dpi.
  for (const char* depth : {"1", "2", "4", "8", "16"}) {
    for (const char* method : methods) {
      for (const char* transparent : {"none", "#00FF00"}) {
        for (const char* density : {"72", "144"}) {
          program_family(seeds,
                         {"--depth", depth, "--compress", method, "--transparent", transparent,
                          "--density", density, std::string(density) == "72" ? small : large});
        }
      }
    }
  }
  // Records copied with their colour tables, at each depth, after a 1-bit record.
  for (int16_t bits : {1, 2, 4, 8}) {
    const std::string grey = seeds->scratch + "/grey" + std::to_string(bits) + ".bmp";
    write_file(grey, make_bmp(grey_picture(bits, 11, 5)));
    for (const char* method : methods) {
      program_family(seeds, {"--depth", "1", small, "--depth", "copy", "--colour-table",
                             "--compress", method, grey});
      program_family(seeds, {"--depth", "copy", "--colour-table", "--compress", method, "--density",
                             "216", "--transparent", "#000000", grey});
    }
  }
  // Families shaped like Palm's own icons: 1, 2 and 8 bits at 72 dpi, the joining header, then
  // 108 and 144 dpi records, the deep ones transparent.
  for (const char* method : methods) {
    program_family(
        seeds,
        {"--compress", method, "--depth",       "1",       small,     "--depth",   "2",   small,
         "--depth",    "8",    "--transparent", "#00FF00", small,     "--density", "108", "--depth",
         "4",          large,  "--depth",       "8",       large,     "--density", "144", "--depth",
         "16",         large,  "--transparent", "none",    "--depth", "2",         large});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_family_seeds <folder>\n");
    return 2;
  }
  Seeds seeds;
  seeds.dir = argv[1];
  std::filesystem::create_directories(seeds.dir);
  seeds.scratch = seeds.dir + "/.scratch";
  std::filesystem::create_directories(seeds.scratch);
  hand_built(&seeds);
  program_families(&seeds);
  std::filesystem::remove_all(seeds.scratch);
  std::printf("%d seeds\n", seeds.count);
  return 0;
}
