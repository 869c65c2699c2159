/*
 * Turns a picture's stored rows into a record's rows and compresses them. prepare_row_maker
 * decides once per record whether rows are converted through a RowConverter into the maker's own
 * buffer, inverted in place, or passed through unchanged, and make_record_row applies that choice
 * to each stored row; for_each_record_row ties both to read_picture_rows. A RowCompressor from
 * prepare_compressor must see rows top first and in order, because scanline keeps each row as the
 * one above the next, so compress_row and count_row both advance that state.
 */
#include "record_rows.h"

#include <cstring>

#include "pixel_rows.h"

namespace {

// Flips every bit, eight bytes at a time through a 64-bit word (memcpy keeps the access
// unaligned-safe), then the rest one by one: for n = 13, one word and five single bytes.
void invert_bytes(unsigned char* p, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    word = ~word;
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<unsigned char>(~p[i]);
}

}  // namespace

// A converted record, or one that carries its colour table, is never inverted.
bool inverts_pixels(const ImageHeader& header, const RecordSettings& settings) {
  return settings.depth == kCopyDepth && !settings.colour_table && header.bit_count < 8 &&
         header.second_palette_entry != 0;
}

int64_t stored_bytes_per_row(const ImageHeader& header, const RecordSettings& settings) {
  // A copy takes whole record rows, the bits past the width included.
  return settings.depth == kCopyDepth ? row_bytes(header) : pixel_bytes_per_row(header);
}

AlphaRule alpha_rule(const RecordPlan& plan) {
  return AlphaRule{plan.colour_alpha, plan.settings.matte, plan.settings.transparent_alpha};
}

// The converter and its row buffer are set up only when converting; a copy, inverted or not, works
// on the stored row itself.
void prepare_row_maker(const ImageHeader& header, const RecordPlan& plan, RecordRowMaker* maker) {
  maker->convert = plan.settings.depth != kCopyDepth;
  maker->invert = inverts_pixels(header, plan.settings);
  maker->row_bytes = plan.layout.row_bytes;
  if (maker->convert) {
    prepare_converter(header, plan.colour_table, plan.layout.depth, &maker->converter,
                      alpha_rule(plan));
    // The converter gets the transparent value only when the layout sets the transparency flag, so
    // transparent pixels take the value the layout chose.
    if (plan.layout.flags & kTransparencyFlag) {
      set_alpha_value(&maker->converter, plan.layout.transparent_value);
    }
    maker->row.assign(maker->row_bytes, 0);
  }
}

// A converted row lands in maker->row, which the next call overwrites, so the caller must use it
// first; an inverted copy changes stored_row in place.
const unsigned char* make_record_row(RecordRowMaker* maker, unsigned char* stored_row) {
  if (maker->convert) {
    convert_row(&maker->converter, stored_row, maker->row.data(), maker->row_bytes);
    return maker->row.data();
  }
  if (maker->invert) invert_bytes(stored_row, maker->row_bytes);
  return stored_row;
}

bool for_each_record_row(const Picture& picture, const RecordPlan& plan,
                         const std::function<void(const unsigned char* row)>& take_row) {
  RecordRowMaker maker;
  prepare_row_maker(picture.header, plan, &maker);
  return read_picture_rows(picture, stored_bytes_per_row(picture.header, plan.settings),
                           [&](unsigned char* row) { take_row(make_record_row(&maker, row)); });
}

void prepare_compressor(Compression method, int64_t row_bytes, int depth, bool writes,
                        RowCompressor* compressor) {
  RowCompressor& c = *compressor;
  c.method = method;
  c.row_bytes = static_cast<size_t>(row_bytes);
  // PackBits works in 2-byte units only at 16 bits; every other depth uses single bytes.
  c.unit_bytes = depth == 16 ? 2 : 1;
  // Only scanline needs the row above, so other methods keep this buffer empty.
  c.above.assign(method == Compression::kScanline ? c.row_bytes : 0, 0);
  c.has_above = false;
  size_t bound = 0;
  // The output buffer is sized to the method's worst case only when writing, so compress_row needs
  // a compressor prepared with writes true.
  if (writes && method == Compression::kScanline) bound = scanline_bound(c.row_bytes);
  if (writes && method == Compression::kRle) bound = rle_bound(c.row_bytes);
  if (writes && method == Compression::kPackBits) bound = packbits_bound(c.row_bytes, c.unit_bytes);
  c.out.assign(bound, 0);
}

namespace {

// Scanline's row above: none for the first row.
const uint8_t* row_above(const RowCompressor& c) {
  return c.has_above ? c.above.data() : nullptr;
}

// Remembers row as the one above the next.
void keep_above(RowCompressor* c, const unsigned char* row) {
  // With row_bytes 0, above is empty and nothing is copied.
  if (c->row_bytes > 0) std::memcpy(c->above.data(), row, c->row_bytes);
  c->has_above = true;
}

}  // namespace

// Scanline encodes against the previous row and then keeps this one; RLE and PackBits treat each
// row alone. kNone and kBest compress no row and give 0.
size_t compress_row(RowCompressor* compressor, const unsigned char* row) {
  RowCompressor& c = *compressor;
  switch (c.method) {
    case Compression::kScanline: {
      const size_t n = scanline_encode_row(row, row_above(c), c.row_bytes, c.out.data());
      keep_above(&c, row);
      return n;
    }
    case Compression::kRle:
      return rle_encode_row(row, c.row_bytes, c.out.data());
    case Compression::kPackBits:
      return packbits_encode_row(row, c.row_bytes, c.unit_bytes, c.out.data(), &c.scratch);
    case Compression::kNone:
    case Compression::kBest:
      break;
  }
  return 0;
}

// Mirrors compress_row case by case, updating scanline's row above the same way, so counting a row
// moves the compressor as writing it would.
size_t count_row(RowCompressor* compressor, const unsigned char* row) {
  RowCompressor& c = *compressor;
  switch (c.method) {
    case Compression::kScanline: {
      const size_t n = scanline_row_length(row, row_above(c), c.row_bytes);
      keep_above(&c, row);
      return n;
    }
    case Compression::kRle:
      return rle_row_length(row, c.row_bytes);
    case Compression::kPackBits:
      return packbits_row_length(row, c.row_bytes, c.unit_bytes);
    case Compression::kNone:
    case Compression::kBest:
      break;
  }
  return 0;
}
