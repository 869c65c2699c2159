/*
 * Converts one record of a family file into a PNG written with libspng, either as an indexed image
 * carrying the record's colour table or as RGB or RGBA pixels expanded from a grey ramp, the
 * system palette or 16-bit RGB565 values. write_record_png opens the output, has set_header
 * describe the image, starts progressive encoding, then lets read_record_rows hand each row to a
 * lambda that checks indices and encodes one scanline. On any failure the partial file is deleted
 * and a message comes back; success returns an empty string.
 */
#include "record_png.h"

#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour_map.h"
#include "family_writer.h"
#include "pixel_rows.h"

namespace {

// Deleter for the unique_ptr, so the encoder context is freed on every return path.
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The pixel at x of a packed row of 1 to 8 bits, or a 16-bit row.
uint32_t pixel_at(const uint8_t* row, int64_t x, int depth) {
  // Sixteen-bit pixels are two bytes each, high byte first.
  if (depth == 16) return uint32_t{row[2 * x]} << 8 | row[2 * x + 1];
  return static_cast<uint32_t>(packed_index(row, depth, x));
}

// What a device shows for each index of a record without a colour table, up to 8 bits.
std::vector<uint32_t> shown_colours(int depth) {
  if (depth == 8) return palm_system_palette();
  const uint32_t top = (1u << depth) - 1;
  std::vector<uint32_t> greys;
  for (uint32_t index = 0; index <= top; ++index) {
    // Index 0 is white and the top index black; at depth 2, top is 3, so index 1 gives 255 * 2 / 3
    // = 170.
    const uint32_t level = 255 * (top - index) / top;  // exact: 255 is a multiple of 1, 3 and 15
    greys.push_back(rgb(level, level, level));
  }
  return greys;
}

bool set_header(spng_ctx* ctx, const FamilyRecord& record, bool palette) {
  spng_ihdr ihdr = {};
  ihdr.width = static_cast<uint32_t>(record.width);
  ihdr.height = static_cast<uint32_t>(record.height);
  // An indexed image keeps the record's depth; expanded images use 8 bits per channel.
  ihdr.bit_depth = static_cast<uint8_t>(palette ? record.depth : 8);
  ihdr.color_type = palette              ? SPNG_COLOR_TYPE_INDEXED
                    : record.transparent ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                         : SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx, &ihdr) != 0) return false;
  if (!palette) return true;
  spng_plte plte = {};
  plte.n_entries = static_cast<uint32_t>(record.colour_table.size());
  for (size_t i = 0; i < record.colour_table.size(); ++i) {
    plte.entries[i].red = static_cast<uint8_t>(red_of(record.colour_table[i]));
    plte.entries[i].green = static_cast<uint8_t>(green_of(record.colour_table[i]));
    plte.entries[i].blue = static_cast<uint8_t>(blue_of(record.colour_table[i]));
  }
  if (spng_set_plte(ctx, &plte) != 0) return false;
  // Transparency is only declared when the transparent index falls inside the table.
  if (record.transparent && record.transparent_value < record.colour_table.size()) {
    spng_trns trns = {};
    // tRNS lists alpha up to the transparent index; for index 2 that is 255, 255, 0, and later
    // entries default to opaque.
    trns.n_type3_entries = record.transparent_value + 1;
    for (uint32_t i = 0; i < trns.n_type3_entries; ++i) {
      trns.type3_alpha[i] = i == record.transparent_value ? 0 : 255;
    }
    if (spng_set_trns(ctx, &trns) != 0) return false;
  }
  return true;
}

}  // namespace

// Sixteen-bit records and records without the colour table flag are always expanded to RGB.
bool extracts_as_palette(const FamilyRecord& record) {
  return (record.flags & kColourTableFlag) != 0 && record.depth <= 8;
}

std::string write_record_png(std::FILE* family, const FamilyRecord& record,
                             const std::string& path) {
  const bool palette = extracts_as_palette(record);
  if (palette &&
      (record.colour_table.empty() || record.colour_table.size() > (size_t{1} << record.depth))) {
    return "its colour table of " + std::to_string(record.colour_table.size()) +
           " entries cannot be a PNG palette at " + std::to_string(record.depth) + " bits";
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return "cannot write " + path;
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  // If any setup step fails, written stays false, row reading is skipped and the lambda does
  // nothing.
  bool written = ctx && spng_set_png_file(ctx.get(), out) == 0 &&
                 set_header(ctx.get(), record, palette) &&
                 spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;

  const int64_t width = record.width;
  const std::vector<uint32_t> colours =
      record.depth <= 8 ? (palette ? record.colour_table : shown_colours(record.depth))
                        : std::vector<uint32_t>();
  const int channels = record.transparent ? 4 : 3;
  // Width 10 at depth 4 gives (40 + 7) / 8 = 5 bytes.
  const size_t packed_bytes = static_cast<size_t>((width * record.depth + 7) / 8);
  std::vector<uint8_t> line(palette ? packed_bytes : static_cast<size_t>(width) * channels);
  std::string fault;
  auto encode = [&](const uint8_t* row) {
    if (!written) return;
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t value = pixel_at(row, x, record.depth);
      // Indices are checked even in palette mode, so no pixel points past the PLTE chunk.
      if (record.depth <= 8 && value >= colours.size()) {
        fault = "pixel index " + std::to_string(value) + " lies past its colour table of " +
                std::to_string(colours.size()) + " entries";
        written = false;
        return;
      }
      if (palette) continue;
      const uint32_t colour =
          record.depth == 16 ? rgb565_expanded(static_cast<uint16_t>(value)) : colours[value];
      uint8_t* out_pixel = &line[static_cast<size_t>(x) * channels];
      out_pixel[0] = static_cast<uint8_t>(red_of(colour));
      out_pixel[1] = static_cast<uint8_t>(green_of(colour));
      out_pixel[2] = static_cast<uint8_t>(blue_of(colour));
      if (channels == 4) {
        // The raw value is compared, so a 16-bit colour equal to transparent_value also becomes
        // clear.
        out_pixel[3] = record.transparent && value == record.transparent_value ? 0 : 255;
      }
    }
    if (palette) {
      std::copy(row, row + packed_bytes, line.begin());
      // Bits past the last pixel are the record's fill: a PNG's are 0.
      const int used_bits = static_cast<int>(width * record.depth % 8);
      // Width 10 at depth 3 uses 30 bits, 6 in the last byte; 0xFF00 >> 6 truncates to 0xFC,
      // keeping those 6.
      if (used_bits != 0) line.back() &= static_cast<uint8_t>(0xFF00 >> used_bits);
    }
    const int result = spng_encode_scanline(ctx.get(), line.data(), line.size());
    // The encoder returns SPNG_EOI for the final scanline, which is success.
    written = result == 0 || result == SPNG_EOI;
  };
  std::string problem;
  int64_t used = 0;
  if (written && !read_record_rows(family, record, encode, &problem, &used)) written = false;
  written &= std::ferror(out) == 0;
  // The file is closed whether or not writing succeeded.
  written &= std::fclose(out) == 0;
  if (written) return "";
  std::remove(path.c_str());
  // An index fault is reported ahead of a read problem.
  if (!fault.empty()) return fault;
  if (!problem.empty()) return problem;
  return "cannot write " + path;
}
