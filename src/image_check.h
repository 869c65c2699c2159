// Deciding, before anything is written, whether an input can become a bitmap record.
#ifndef ICONWELD_IMAGE_CHECK_H_
#define ICONWELD_IMAGE_CHECK_H_

#include <cstdio>

#include "bmp_reader.h"
#include "family_writer.h"
#include "picture_source.h"
#include "record_settings.h"

enum class Refusal {
  kNone,
  kTruncated,           // the file ends before something the conversion reads, or is corrupt
  kTrueColour,          // more than 8 bits per pixel, and no depth to convert to
  kCompressed,          // compressed other than as RLE8 at 8 bits or RLE4 at 4 bits, bottom-up, or
                        // as bit fields when converting
  kDepth,               // not 1, 2, 4 or 8 bits per pixel (also 16, 24, 32 when converting)
  kSize,                // a dimension does not fit the record's signed 16-bit fields
  kTooLargeToChain,     // another record follows, and this one's length does not fit the offset
  kCompressedTooLarge,  // the compressed pixels do not fit the 16-bit size word
  kTransparentNotInTable,    // copied indices: no colour-table entry holds the transparent colour
  kTransparentHidesColours,  // another colour the pixels use has the transparent one's value
  kNotIndices,               // copying a picture whose pixels are not palette indices
  kNoTransparentValue,       // transparency from alpha: every value is taken by a pixel shown
};

// Checks every header value in one place, in a fixed order, so that each input gets exactly one
// answer. last_path tells whether the input is the last path on the command line: only then
// may its record be longer than a next-record offset can express.
Refusal check_image(const ImageHeader& header, bool last_path, const RecordSettings& settings = {});

// check_image for any picture: a BMP's header, or a PNG's (whose chunks before the pixels must
// have read well, and whose pixels must be palette indices to be copied).
Refusal check_picture(const Picture& picture, bool last_path, const RecordSettings& settings = {});

// The checks that read more of the file, once check_picture has accepted the header, and the
// plan of the record, all before anything of it is written:
// - an RLE stream is read to its end, so that a broken one is refused;
// - a PNG is decoded to its end, so that a damaged one is refused;
// - the colour table is read where the record needs it (converted indexed pictures, a copied
//   table, a transparent colour among copied indices);
// - a BMP with an alpha mask whose alpha is 0 in every pixel is read as opaque (its mask is
//   dropped from picture's header);
// - with transparency from alpha, the pixels are read once to find which values the shown
//   pixels take and whether any pixel is transparent, and the transparent value is chosen;
// - the pixels are read once when something depends on them: a converted indexed picture whose
//   table is shorter than the depth allows (a pixel past its end has no colour); a transparent
//   colour that another colour might share; a compressed record, whose length comes before its
//   rows (their compressed length is counted here, and the rows compressed when written).
// Uncompressed rows copied need nothing more.
Refusal check_pixels(Picture* picture, const RecordSettings& settings, bool last_path,
                     RecordPlan* plan);

// The transparent value that no shown pixel has, given which values they have (used, a flag for
// each value): at 8 bits index 210 (#00FF00, as Palm's own icons have it) when free, else the
// lowest of 0 to 229 and 255; at 16 bits 0x07E0 (#00FF00) when free, else the lowest; below,
// the lowest index. False when every value is taken.
bool choose_transparent_value(int depth, const std::vector<uint8_t>& used, uint32_t* value);

#endif  // ICONWELD_IMAGE_CHECK_H_
