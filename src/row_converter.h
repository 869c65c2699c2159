// Turning a picture's rows into a record's rows at another depth, by the colours the picture
// shows: through its colour table when indexed, through its masks when true colour.
//
// A pixel whose alpha is below 255 shows its colour blended over the matte, channel by channel:
// c' = (c x a + m x (255 - a) + 127) / 255. With transparency from alpha, a pixel whose alpha is
// below 128 is transparent instead: it takes the record's transparent value, which is chosen
// once every other pixel's value is known (collect_row_values).
//
// An indexed picture's table is mapped once and its pixels looked up; a 16-bit picture's 65,536
// possible pixels are mapped once; 24- and 32-bit pixels are mapped one by one, runs of one
// colour once, to 8 bits through the system palette's quick map (system_palette_map), whose
// cost does not depend on the picture's colours. Rows of 8-8-8 pixels without alpha (24 bits,
// and 32 bits with the top byte unused) take straight paths: greys and RGB565 from per-channel
// tables, palette indices in two passes over stretches of the row (see map_plain_row in
// row_converter.cc), runs of one colour mapped once where a row is mostly runs.
#ifndef ICONWELD_ROW_CONVERTER_H_
#define ICONWELD_ROW_CONVERTER_H_

#include <cstdint>
#include <vector>

#include "bmp_reader.h"
#include "colour_map.h"

// Where a channel lies in a true-colour pixel.
struct ChannelField {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

// What alpha does, and each colour-table entry's alpha (none: 255 throughout).
struct AlphaRule {
  std::vector<uint8_t> table_alpha;
  uint32_t matte = 0xFFFFFF;
  bool transparent = false;  // alpha below 128 is transparent
};

// The value transparent pixels have until the record's transparent value is chosen.
constexpr uint32_t kUnchosenValue = 0x10000;

struct RowConverter {
  int source_depth = 0;
  int depth = 0;  // the record's
  int64_t width = 0;
  // Indexed and 16-bit pictures: the device value of every possible pixel value. Indices past
  // the colour table's end are 0; a picture that uses one is refused before conversion.
  std::vector<uint32_t> lookup;
  // 16-, 24- and 32-bit pictures.
  ChannelField fields[3];
  ChannelField alpha;                // bits 0: no alpha
  bool eight_bit_channels = false;   // 8-8-8 in the low 24 bits
  bool plain = false;                // 24- or 32-bit, 8-8-8 in the low 24 bits, no alpha
  std::vector<uint8_t> table_alpha;  // indexed pictures: each colour's alpha
  uint32_t matte = 0xFFFFFF;
  bool alpha_transparent = false;
  uint32_t alpha_value = kUnchosenValue;  // transparent pixels' value
  // Depth 8 from 16 bits, or from 24 or 32 bits when the picture is large.
  const SystemPaletteMap* palette_map = nullptr;
  // The transparent colour and its device value, and, for indexed and 16-bit pictures, which
  // pixel values show another colour with that device value.
  uint32_t transparent_colour = 0;
  uint32_t transparent_value = 0;
  std::vector<uint8_t> hides;
  bool may_hide = false;
};

// The field under a mask, when the mask is usable: not empty, one run of bits, within the pixel.
bool channel_field(uint32_t mask, int pixel_bits, ChannelField* field);

// Whether a true-colour picture's masks are usable and do not overlap. Indexed pictures have
// none and pass.
bool masks_are_usable(const ImageHeader& header);

// Whether the alpha mask is one run of bits within the pixel, clear of the colours' masks; a
// picture whose alpha mask is not is read as opaque.
bool alpha_mask_is_usable(const ImageHeader& header);

// Prepares the conversion of a picture to depth (1, 2, 4, 8 or 16). colour_table is the picture's
// (indexed pictures only).
void prepare_converter(const ImageHeader& header, const std::vector<uint32_t>& colour_table,
                       int depth, RowConverter* converter, const AlphaRule& alpha = {});

// The colour a pixel value shows, blended over the matte: a colour-table index, or a 16-, 24- or
// 32-bit pixel.
uint32_t shown_colour(const RowConverter& converter, const std::vector<uint32_t>& colour_table,
                      uint32_t pixel);

// Adds the device values of a row's pixels that are not transparent to used (a flag for each
// value, 65,536 of them), and tells whether any pixel is transparent.
void collect_row_values(RowConverter* converter, const unsigned char* row,
                        std::vector<uint8_t>* used, bool* any_transparent);

// Gives transparent pixels their value, once chosen.
void set_alpha_value(RowConverter* converter, uint32_t value);

// Whether a pixel of a 16- or 32-bit row has alpha above 0 under a usable alpha mask.
bool row_has_visible_alpha(const ImageHeader& header, const unsigned char* row);

// The alpha of a 16- or 32-bit pixel under its mask, scaled to 8 bits; 255 without alpha.
uint32_t pixel_alpha(const RowConverter& converter, uint32_t pixel);

// Converts one stored row (its pixels from the row's first byte) into a record row of out_bytes
// bytes; the bits and bytes past the width are zero.
void convert_row(RowConverter* converter, const unsigned char* row, unsigned char* out,
                 int64_t out_bytes);

// Prepares row_hides_colours: colour is the transparent one, value its device value.
void prepare_hiding_check(RowConverter* converter, const std::vector<uint32_t>& colour_table,
                          uint32_t colour, uint32_t value);

// Whether a row has a pixel of another colour than the transparent one that maps to the same
// device value: a colour that would vanish with it.
bool row_hides_colours(RowConverter* converter, const unsigned char* row);

// The highest index a row of an indexed picture uses.
int highest_index(const unsigned char* row, int bit_count, int64_t width);

#endif  // ICONWELD_ROW_CONVERTER_H_
