#include "palm_readers.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "png_samples.h"

bool have(const std::string& program) {
  const std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command and returns what it printed on standard output.
std::string output_of(const std::string& command) {
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// What a netpbm decoder shows, as 8-bit RGB whatever kind of picture it wrote; empty when it
// failed.
Rgb netpbm_rgb(const std::string& decode_command) {
  const std::string ppm =
      output_of(decode_command + " 2>/dev/null | ppmtoppm 2>/dev/null | pamdepth 255 2>/dev/null");
  Rgb image;
  if (!parse_ppm(Bytes(ppm.begin(), ppm.end()), &image)) return Rgb{};
  return image;
}

// The records of a family as palmtopnm shows them, one run per record (-rendition counts from
// 1): it cannot tell how many there are, so the caller says. A record it refuses is empty.
std::vector<Rgb> palmtopnm_records(const ScratchDir&, const std::string& family, size_t count) {
  std::vector<Rgb> records;
  for (size_t i = 1; i <= count; ++i) {
    records.push_back(netpbm_rgb("palmtopnm -rendition " + std::to_string(i) + " " + family));
  }
  return records;
}

namespace {

// A PNG that a reader wrote, as colours and alpha (all opaque when the PNG has none): decoded
// with libpng where the tests have it, which is many times faster than running netpbm for it;
// otherwise pngtopam's picture and its alpha channel as a grey picture.
Rgb png_picture(const std::string& png) {
  if (have_libpng()) {
    RawPng raw;
    std::string error;
    if (!read_raw_png(png, &raw, &error)) return Rgb{};
    const RgbaPicture picture = rgba_of(raw);
    return Rgb{picture.width, picture.height, picture.colours, picture.alpha};
  }
  Rgb image = netpbm_rgb("pngtopam " + png);
  for (uint32_t grey : netpbm_rgb("pngtopam -alpha " + png).pixels) {
    image.alpha.push_back(static_cast<uint8_t>(grey));
  }
  return image;
}

// The records ImageMagick's Palm reader shows of a source (PALM:file, or PALM:file[0-N]), in
// chain order, with alpha; none when it fails.
std::vector<Rgb> imagemagick_shows(const ScratchDir& dir, const std::string& source) {
  const std::string out = dir.path("imagemagick");
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  const std::string command = std::string(kImageMagick) + " 'PALM:" + source +
                              "' +adjoin -depth 8 png:" + out + "/%d.png 2>/dev/null";
  std::vector<Rgb> records;
  if (std::system(command.c_str()) != 0) return records;
  for (int i = 0;; ++i) {
    const std::string png = out + "/" + std::to_string(i) + ".png";
    if (!std::filesystem::exists(png)) break;
    records.push_back(png_picture(png));
  }
  return records;
}

}  // namespace

std::vector<Rgb> imagemagick_records(const ScratchDir& dir, const std::string& family, size_t) {
  return imagemagick_shows(dir, family);
}

std::vector<Rgb> imagemagick_first_records(const ScratchDir& dir, const std::string& family,
                                           size_t count) {
  return imagemagick_shows(dir, family + "[0-" + std::to_string(count - 1) + "]");
}

// Deark, built from its source beside the project (../shared/readers) for the tests, if it was.
bool deark_source_present() {
  const std::filesystem::path readers =
      std::filesystem::path(ICONWELD_SOURCE_DIR) / ".." / "shared" / "readers";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(readers, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("deark-") && name.ends_with(".tar.gz")) return true;
  }
  return false;
}

bool deark_built() {
  return std::string(ICONWELD_DEARK) != "";
}

// Every record of a family as Deark shows it, in chain order: it writes one PNG per record,
// output.000.png, output.001.png, ..., which pngtopam turns into colours and alpha. It exits
// with 0 also when it cannot read a record: the number of pictures tells.
std::vector<Rgb> deark_records(const ScratchDir& dir, const std::string& family, size_t) {
  const std::string out = dir.path("deark");
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  const std::string command =
      std::string(ICONWELD_DEARK) + " -m palmbitmap -od " + out + " " + family + " >/dev/null 2>&1";
  std::vector<Rgb> records;
  if (std::system(command.c_str()) != 0) return records;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/output.%03d.png", i);
    const std::string png = out + name;
    if (!std::filesystem::exists(png)) break;
    records.push_back(png_picture(png));
  }
  return records;
}

// palmtopnm refuses the indices above 230; ImageMagick and Deark show 231 to 255 black, as the
// system palette has them. Deark is there only where it was built.
std::vector<Reader> readers() {
  std::vector<Reader> all = {{"palmtopnm", palmtopnm_records, 230},
                             {"ImageMagick", imagemagick_records, 255}};
  if (deark_built()) all.push_back({"Deark", deark_records, 255});
  return all;
}

// The pixels where two pictures of one size differ.
int mismatches(const Rgb& a, const Rgb& b) {
  int n = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    n += a.pixels[i] != b.pixels[i];
  return n;
}

void expect_same_picture(const Rgb& shown, const Rgb& source, const char* reader) {
  ASSERT_EQ(shown.width, source.width) << reader;
  ASSERT_EQ(shown.height, source.height) << reader;
  EXPECT_EQ(mismatches(shown, source), 0) << reader << " shows other colours than the BMP";
  // Where the reader gives alpha: the expected one, or every pixel opaque where none is expected.
  if (shown.alpha.empty()) return;
  if (source.alpha.empty()) {
    EXPECT_EQ(std::count(shown.alpha.begin(), shown.alpha.end(), 255), source.width * source.height)
        << reader << " shows transparent pixels";
  } else {
    EXPECT_EQ(shown.alpha, source.alpha) << reader << " shows other transparency than expected";
  }
}
