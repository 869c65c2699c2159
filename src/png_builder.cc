/*
 * Builds PNG files with libspng from a PngFixture that holds the header fields, the unfiltered
 * rows and optional PLTE and tRNS contents. make_png joins the rows into one buffer and encodes it
 * to memory; write_png_file opens a file and encodes it progressively, asking a callback for one
 * row at a time. Both pass through set_header, so a header libspng refuses fails either way.
 * rgba_rows and rgba_png turn 0xAARRGGBB pixels into 8-bit RGBA rows and a finished file.
 */
#include "png_builder.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The bytes of one unfiltered row.
size_t row_bytes(const PngFixture& fixture) {
  // Colour types 1 and 5 are not PNG colour types and map to 0 channels, as does anything outside
  // 0 to 6, so row_bytes is then 0.
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int channels =
      fixture.colour_type >= 0 && fixture.colour_type <= 6 ? kChannels[fixture.colour_type] : 0;
  // Rounds bits up to whole bytes: 9 pixels of 1-bit grey take (9 x 1 x 1 + 7) / 8 = 2 bytes; 3
  // pixels of 16-bit RGB take 3 x 3 x 16 / 8 = 18.
  return (size_t{fixture.width} * channels * fixture.bit_depth + 7) / 8;
}

// Sets the header chunks of the fixture (IHDR, PLTE, tRNS); false when libspng refuses one.
bool set_header(spng_ctx* ctx, const PngFixture& fixture) {
  spng_ihdr ihdr = {};
  ihdr.width = fixture.width;
  ihdr.height = fixture.height;
  ihdr.bit_depth = static_cast<uint8_t>(fixture.bit_depth);
  ihdr.color_type = static_cast<uint8_t>(fixture.colour_type);
  ihdr.interlace_method = fixture.interlaced ? 1 : 0;
  if (spng_set_ihdr(ctx, &ihdr)) return false;
  if (!fixture.palette.empty()) {
    spng_plte plte = {};
    plte.n_entries = static_cast<uint32_t>(fixture.palette.size());
    for (size_t i = 0; i < fixture.palette.size() && i < 256; ++i) {
      plte.entries[i].red = static_cast<uint8_t>(fixture.palette[i] >> 16);
      plte.entries[i].green = static_cast<uint8_t>(fixture.palette[i] >> 8);
      plte.entries[i].blue = static_cast<uint8_t>(fixture.palette[i]);
    }
    if (spng_set_plte(ctx, &plte)) return false;
  }
  if (!fixture.trns_alpha.empty() || fixture.has_trns_key) {
    spng_trns trns = {};
    // libspng reads gray for colour type 0 and red, green, blue for type 2, so trns_key[0] serves
    // as both the grey key and the red key.
    trns.gray = fixture.trns_key[0];
    trns.red = fixture.trns_key[0];
    trns.green = fixture.trns_key[1];
    trns.blue = fixture.trns_key[2];
    trns.n_type3_entries = static_cast<uint32_t>(fixture.trns_alpha.size());
    for (size_t i = 0; i < fixture.trns_alpha.size() && i < 256; ++i) {
      trns.type3_alpha[i] = fixture.trns_alpha[i];
    }
    if (spng_set_trns(ctx, &trns)) return false;
  }
  return true;
}

}  // namespace

Bytes make_png(const PngFixture& fixture) {
  // The unique_ptr frees the context on every early return.
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return {};
  // Makes libspng collect the encoded file in its own buffer, which spng_get_png_buffer hands over
  // below.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (!set_header(ctx.get(), fixture)) return {};
  Bytes image;
  for (const Bytes& row : fixture.rows) image.insert(image.end(), row.begin(), row.end());
  if (spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE)) {
    return {};
  }
  size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  if (buffer == nullptr || error) return {};
  // The buffer now belongs to this function; its bytes are copied into the result before it is
  // freed.
  Bytes png(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  std::free(buffer);
  return png;
}

bool write_png_file(const std::string& path, const PngFixture& header,
                    const std::function<void(uint32_t y, uint8_t* row)>& fill_row) {
  // A colour type with no channels gives 0 row bytes and is refused here, before any file is
  // created.
  if (header.interlaced || row_bytes(header) == 0) return false;
  // Declared first, so closed last: the context writes to it until it is freed.
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  // With a null image and the progressive flag, libspng writes only the header at this point and
  // then waits for rows from spng_encode_row.
  if (!ctx || spng_set_png_file(ctx.get(), file.get()) || !set_header(ctx.get(), header) ||
      spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                        SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
    return false;
  }
  Bytes row(row_bytes(header));
  for (uint32_t y = 0; y < header.height; ++y) {
    fill_row(y, row.data());
    // libspng answers the last row with SPNG_EOI, once it has written the end of the file.
    const int status = spng_encode_row(ctx.get(), row.data(), row.size());
    if (status != (y + 1 == header.height ? SPNG_EOI : 0)) return false;
  }
  // Freeing the context first lets libspng finish its writes while the file is still open; the
  // file is then closed by hand so that an error from the final flush turns into false.
  ctx.reset();
  return std::fclose(file.release()) == 0;
}

std::vector<Bytes> rgba_rows(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  std::vector<Bytes> rows(height, Bytes(size_t{width} * 4));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // argb must hold at least width x height pixels; it is indexed without a check.
      const uint32_t p = argb[size_t{y} * width + x];
      uint8_t* out = rows[y].data() + size_t{x} * 4;
      // 0xAARRGGBB is reordered into R, G, B, A: 0x80FF2010 becomes the bytes FF 20 10 80.
      out[0] = static_cast<uint8_t>(p >> 16);
      out[1] = static_cast<uint8_t>(p >> 8);
      out[2] = static_cast<uint8_t>(p);
      out[3] = static_cast<uint8_t>(p >> 24);
    }
  }
  return rows;
}

Bytes rgba_png(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb,
               bool interlaced) {
  PngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colour_type = kPngRgba;
  fixture.bit_depth = 8;
  fixture.interlaced = interlaced;
  fixture.rows = rgba_rows(width, height, argb);
  return make_png(fixture);
}
