// Turning a BMP's stored rows into a record's rows at another depth, by the colours the BMP
// shows: through its colour table when indexed, through its masks when true colour.
//
// An indexed picture's table is mapped once and its pixels looked up; a 16-bit picture's 65,536
// possible pixels are mapped once; 24- and 32-bit pixels are mapped one by one, with the last
// colour and a small cache in front of the 8-bit palette search, so that a large picture
// converts at close to the speed of reading it.
#ifndef ICONWELD_ROW_CONVERTER_H_
#define ICONWELD_ROW_CONVERTER_H_

#include <cstdint>
#include <vector>

#include "bmp_reader.h"

// Where a channel lies in a true-colour pixel.
struct ChannelField {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

struct RowConverter {
  int source_depth = 0;
  int depth = 0;  // the record's
  int64_t width = 0;
  // Indexed and 16-bit pictures: the device value of every possible pixel value. Indices past
  // the colour table's end are 0; a picture that uses one is refused before conversion.
  std::vector<uint16_t> lookup;
  // 24- and 32-bit pictures.
  ChannelField fields[3];
  bool eight_bit_channels = false;  // 8-8-8 in the low 24 bits
  std::vector<uint32_t> cache_colours;
  std::vector<uint8_t> cache_values;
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

// Prepares the conversion of a picture to depth (1, 2, 4, 8 or 16). colour_table is the picture's
// (indexed pictures only).
void prepare_converter(const ImageHeader& header, const std::vector<uint32_t>& colour_table,
                       int depth, RowConverter* converter);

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
