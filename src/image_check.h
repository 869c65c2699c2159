// Deciding, before anything is written, whether an input can become a bitmap record.
#ifndef ICONWELD_IMAGE_CHECK_H_
#define ICONWELD_IMAGE_CHECK_H_

#include <cstdio>

#include "bmp_reader.h"
#include "family_writer.h"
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
};

// Checks every header value in one place, in a fixed order, so that each input gets exactly one
// answer. last_path tells whether the input is the last path on the command line: only then
// may its record be longer than a next-record offset can express.
Refusal check_image(const ImageHeader& header, bool last_path, const RecordSettings& settings = {});

// The checks that read more of the file, once check_image has accepted the header, and the plan
// of the record, all before anything of it is written:
// - an RLE stream is read to its end, so that a broken one is refused;
// - the colour table is read where the record needs it (converted indexed pictures, a copied
//   table, a transparent colour among copied indices);
// - the pixels are read once when something depends on them: a converted indexed picture whose
//   table is shorter than the depth allows (a pixel past its end has no colour); a transparent
//   colour that another colour might share; a compressed record, whose length comes before its
//   rows (their compressed length is counted here, and the rows compressed when written).
// Uncompressed rows copied need nothing more.
Refusal check_pixels(std::FILE* in, const ImageHeader& header, const RecordSettings& settings,
                     bool last_path, RecordPlan* plan);

#endif  // ICONWELD_IMAGE_CHECK_H_
