/*
 * Converts the BMP pictures named on the command line into one chain of Palm OS bitmap records
 * written to a single output file. run_iconweld handles the version, list and extract requests
 * before any banner, and help, usage and bad settings after it. For a conversion it first refuses
 * an output that names an input. Each input is then opened, its header read, checked by
 * check_picture and check_pixels, and announced. An accepted input waits as a PendingInput and is
 * written only once the next input is accepted, or with last set after the loop. Any skipped input
 * or write failure gives a failing exit status.
 */
#include "driver.h"

#include <filesystem>
#include <system_error>

#include "bmp_reader.h"
#include "colour_map.h"
#include "command_line.h"
#include "family_listing.h"
#include "family_writer.h"
#include "image_check.h"
#include "input_file.h"

namespace {

// 256 KiB, given to setvbuf for the output so a large picture is written in few calls.
constexpr size_t kOutputBufferBytes = 256 * 1024;

// An accepted input whose record is not written yet: whether it is the last record is known
// only once the next input is accepted or the inputs run out, and the output may be a pipe, so
// the record waits rather than being patched afterwards.
struct PendingInput {
  // A non-null file here marks a record still to be written; flush_pending keeps that rule by
  // nulling it.
  Picture picture;
  // Points into the command line's inputs and is not owned; it is used only for messages.
  const char* path = nullptr;
  RecordPlan plan;
};

// Any error, such as an output that does not exist yet, counts as two different files.
bool names_same_file(const char* a, const char* b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

void print_refusal(std::FILE* messages, Refusal refusal, const ImageHeader& header,
                   const RecordPlan& plan, const char* path) {
  const RecordSettings& settings = plan.settings;
  // Only the kNoTransparentValue message uses this word.
  const char* bits = settings.depth == 1 ? "bit" : "bits";
  switch (refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kTruncated:
      std::fprintf(messages, "Error:  Truncated or corrupt bitmap file %s\n", path);
      break;
    case Refusal::kTrueColour:
      std::fprintf(messages, "Error:  Cannot handle true color bitmaps (depth=%d)\n",
                   header.bit_count);
      break;
    case Refusal::kCompressed:
      std::fprintf(messages, "Error:  Cannot handle compressed bitmaps (compression=%d)\n",
                   header.compression);
      break;
    case Refusal::kDepth:
      std::fprintf(messages, "Error:  Cannot handle bitmaps of depth %d\n", header.bit_count);
      break;
    case Refusal::kSize:
      std::fprintf(messages, "Error:  Cannot handle bitmap size %d x %d\n", header.width,
                   header.height);
      break;
    case Refusal::kTooLargeToChain:
      std::fprintf(messages, "Error:  Bitmap of %d bytes is too large to chain\n",
                   static_cast<int>(plan.layout.length));
      break;
    case Refusal::kCompressedTooLarge:
      std::fprintf(
          messages,
          "Error:  Compressed pixels of %lld bytes do not fit the %d-bit size word of %s\n",
          static_cast<long long>(plan.layout.pixel_bytes),
          static_cast<int>(size_word_bytes(plan.layout) * 8), path);
      break;
    case Refusal::kTransparentNotInTable:
      std::fprintf(messages, "Error:  Transparent colour #%06X is not in the colour table of %s\n",
                   settings.transparent_colour, path);
      break;
    case Refusal::kTransparentHidesColours:
      std::fprintf(messages,
                   "Error:  Transparent colour #%06X would hide other colours of %s at %d "
                   "bit%s too (give it only for the deeper records)\n",
                   settings.transparent_colour, path, settings.depth,
                   settings.depth == 1 ? "" : "s");
      break;
    case Refusal::kNotIndices:
      std::fprintf(messages,
                   "Error:  Cannot copy the pixels of %s: they are not palette indices (give "
                   "--depth)\n",
                   path);
      break;
    case Refusal::kNoTransparentValue:
      std::fprintf(messages,
                   "Error:  No value is left for the transparent pixels of %s at %d %s (give "
                   "--transparent alpha only for the deeper records)\n",
                   path, settings.depth, bits);
      break;
  }
}

// After a bad setting: the usage, and where the settings are described.
void print_help_pointer(std::FILE* messages, const char* program) {
  print_settings_usage(messages, program);
  std::fprintf(messages, "Settings: %s --help\n", program);
}

// Writes the pending record, if any, and closes its input. Returns false when the input came
// up short while its rows were copied.
bool flush_pending(PendingInput* pending, std::FILE* out, bool last, std::FILE* messages) {
  // Nothing is waiting on the first accepted input, or when every input so far was refused.
  if (pending->picture.file == nullptr) return true;
  const bool complete = write_record(out, pending->picture, pending->plan, last);
  // The input is closed whether or not its rows came out whole.
  std::fclose(pending->picture.file);
  pending->picture.file = nullptr;
  if (!complete) {
    std::fprintf(messages, "Error:  Truncated or corrupt bitmap file %s\n", pending->path);
  }
  return complete;
}

void print_usage(std::FILE* messages, const char* program) {
  // No newline follows; the usage ends the output as it stands.
  std::fprintf(messages, "Usage %s [<bitmap 1>..<bitmap n>] <outfile>", program);
}

// The "Processing" line: the picture as it is, then what its record is where settings change it.
void print_processing(std::FILE* messages, const Picture& picture, const RecordPlan& plan) {
  const RecordSettings& settings = plan.settings;
  const ImageHeader& header = picture.header;
  // picture_height gives the stored, positive height: a top-down picture with height -6 prints as
  // 6.
  std::fprintf(messages, "  Processing %d x %d, %d-bit image file", header.width,
               static_cast<int>(picture_height(header)), file_bits_per_pixel(picture));
  if (is_high_density(settings)) std::fprintf(messages, ", at %d dpi", settings.density);
  if (settings.depth != kCopyDepth) {
    std::fprintf(messages, ", written at %d bit%s", settings.depth, settings.depth == 1 ? "" : "s");
  }
  if (settings.colour_table) std::fprintf(messages, ", with its colour table");
  if (settings.transparent) {
    std::fprintf(messages, ", transparent #%06X", settings.transparent_colour);
  }
  // Only when the layout kept the transparency flag is there a value to report.
  if (settings.transparent_alpha && (plan.layout.flags & kTransparencyFlag)) {
    const uint32_t value = plan.layout.transparent_value;
    // At 16 bits the value is an RGB565 colour, widened to six hex digits for printing; at other
    // depths it is a palette index.
    if (settings.depth == 16) {
      std::fprintf(messages, ", transparent from its alpha as #%06X",
                   rgb565_expanded(static_cast<uint16_t>(value)));
    } else {
      std::fprintf(messages, ", transparent from its alpha as index %u", value);
    }
  }
  // Indexed by the Compression value as an integer, so the order follows that enum's.
  const char* method_names[] = {"uncompressed", "scanline", "RLE", "PackBits"};
  switch (settings.compression) {
    case Compression::kNone:
      break;
    case Compression::kBest:
      // With kBest the layout holds the method that was chosen, which may be none: then it prints
      // "uncompressed (the shortest)".
      std::fprintf(messages, ", %s%s (the shortest)",
                   plan.layout.compression == Compression::kNone ? "" : "compressed with ",
                   method_names[static_cast<int>(plan.layout.compression)]);
      break;
    default:
      std::fprintf(messages, ", compressed with %s",
                   method_names[static_cast<int>(plan.layout.compression)]);
      break;
  }
  std::fprintf(messages, "\n");
}

}  // namespace

int run_iconweld(int argc, const char* const* argv, std::FILE* messages) {
  const CommandLine line = parse_command_line(argc, argv);
  if (line.request == Request::kVersion) {
    std::fprintf(messages, "iconweld %s\n", ICONWELD_VERSION);
    return kExitSuccess;
  }
  // Their output is for scripts too: no banner.
  if (line.request == Request::kList) return list_families(line.families, messages);
  if (line.request == Request::kExtract) {
    return extract_families(line.extract_dir, line.families, messages);
  }
  std::fprintf(messages, "Iconweld: Windows BMP to Palm OS bitmap family converter\n");
  // Every request is listed; the three handled above and kConvert go on to conversion.
  switch (line.request) {
    case Request::kHelp:
      print_help(messages, argv[0]);
      return kExitSuccess;
    case Request::kUsage:
      print_usage(messages, argv[0]);
      return kExitUsage;
    case Request::kBadSetting:
      std::fprintf(messages, "Error:  %s\n", line.problem.c_str());
      print_help_pointer(messages, argv[0]);
      return kExitUsage;
    case Request::kVersion:
    case Request::kList:
    case Request::kExtract:
    case Request::kConvert:
      break;
  }

  const char* output_path = line.output;
  // Checked before fopen with "wb", which would truncate the input; another name for the same
  // file, such as sub/../a.bmp, is caught too.
  for (const InputPath& input : line.inputs) {
    if (names_same_file(input.path, output_path)) {
      std::fprintf(messages, "Error:  Output file %s is also an input file\n", output_path);
      return kExitFailure;
    }
  }

  std::FILE* out = std::fopen(output_path, "wb");
  if (out == nullptr) {
    std::fprintf(messages, "Cannot write file %s\n", output_path);
    return kExitFailure;
  }
  // The buffer is passed in because glibc ignores the size when given none and keeps a buffer
  // of the file system's block size (4 KiB): one write call per 4 KiB of a large picture.
  static char output_buffer[kOutputBufferBytes];
  // The buffer is static because it must outlive the stream until fclose, and at 256 KiB it stays
  // off the stack.
  std::setvbuf(out, output_buffer, _IOFBF, sizeof output_buffer);

  bool all_converted = true;
  PendingInput pending;
  // Once a write has failed, the remaining inputs are not read.
  for (size_t i = 0; i < line.inputs.size() && !std::ferror(out); ++i) {
    const char* path = line.inputs[i].path;
    const RecordSettings& settings = line.inputs[i].settings;
    std::FILE* in = open_input_file(path);
    if (in == nullptr) {
      std::fprintf(messages, "Cannot read file %s\n", path);
      all_converted = false;
      continue;
    }
    Picture picture;
    // A bad header ends the loop instead of skipping the input; the record already waiting is
    // still written after the loop, as the last one.
    if (!read_picture_header(in, &picture)) {
      std::fprintf(messages, "Invalid BMP file\n");
      std::fclose(in);
      all_converted = false;
      break;
    }
    // True only for the final path on the command line, whether or not earlier inputs were
    // accepted.
    const bool last_path = i + 1 == line.inputs.size();
    RecordPlan plan;
    plan.settings = settings;
    Refusal refusal = check_picture(picture, last_path, settings);
    // The record's length, for the message: only once check_picture has found its size readable.
    if (refusal == Refusal::kTooLargeToChain) plan.layout = record_layout(picture.header, settings);
    // check_pixels runs only on a picture that passed the header checks, and it fills plan.layout.
    if (refusal == Refusal::kNone) refusal = check_pixels(&picture, settings, last_path, &plan);
    // A refused input leaves pending untouched, so the record before it is chained straight to the
    // next one accepted.
    if (refusal != Refusal::kNone) {
      print_refusal(messages, refusal, picture.header, plan, path);
      std::fclose(in);
      all_converted = false;
      continue;
    }
    print_processing(messages, picture, plan);
    // The command line has put every low-density bitmap first, so the first high-density
    // record written follows the last low-density one, if any, which is the one waiting.
    const bool joins = pending.picture.file != nullptr && !is_high_density(pending.plan.settings) &&
                       is_high_density(settings);
    all_converted &= flush_pending(&pending, out, /*last=*/false, messages);
    // The joining header goes between the last low-density record and the first high-density one.
    if (joins) write_joining_header(out);
    // The input's file stays open until this record is flushed.
    pending = PendingInput{std::move(picture), path, std::move(plan)};
  }
  // The last accepted input ends the chain, even when inputs after it were refused.
  all_converted &= flush_pending(&pending, out, /*last=*/true, messages);

  // ferror is read before fclose, after which the stream cannot be queried. fclose itself writes
  // out the buffered bytes and may fail then, as on a full device.
  const bool write_failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || write_failed) {
    std::fprintf(messages, "Cannot write file %s\n", output_path);
    return kExitFailure;
  }
  return all_converted ? kExitSuccess : kExitFailure;
}
