/*
 * Shared helpers for the end-to-end tests: self-removing scratch directories, a runner that forks
 * the program under test with stdout and stderr captured to files, and builders of expected Palm
 * record bytes. run_program takes the binary from ICONWELD_TEST_PROGRAM or the compiled-in path.
 * For the windows target it drops each carriage return that precedes a newline, so expectations
 * can use plain lines. record_from_memory drives the reader and writer in-process, from an
 * in-memory stream into a temporary file that drain returns. parse_ppm reads binary P6 images with
 * maxval 255 into packed 0xRRGGBB values.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bmp_reader.h"
#include "family_writer.h"

const char kBanner[] = "Iconweld: Windows BMP to Palm OS bitmap family converter\n";

// mkdtemp rewrites the XXXXXX in place, so the pattern's buffer must be writable. It aborts on
// failure because no test can run without the directory.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "iconweld-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir = pattern;
}

// Errors are ignored so the destructor never throws.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Aborts on a failed write, so a test never runs against a missing or partial input.
std::string ScratchDir::file(const std::string& name, const Bytes& bytes) const {
  const std::string p = path(name);
  if (!write_file(p, bytes)) std::abort();
  return p;
}

// Computed once per process. An unset or empty variable falls back to the compiled-in path.
const std::string& program_under_test() {
  static const std::string program = [] {
    const char* chosen = std::getenv("ICONWELD_TEST_PROGRAM");
    return std::string(chosen != nullptr && *chosen != '\0' ? chosen : ICONWELD_PROGRAM);
  }();
  return program;
}

bool testing_windows_build() {
  const char* target = std::getenv("ICONWELD_TEST_TARGET");
  return target != nullptr && std::string(target) == "windows";
}

std::string null_device() {
  return testing_windows_build() ? "NUL" : "/dev/null";
}

namespace {

// Only a carriage return directly before a newline is dropped, so "a\r\nb\r" becomes "a\nb\r".
std::string without_carriage_returns_before_newlines(const std::string& text) {
  std::string lf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  }
  return lf;
}

// Output goes to files in a fresh scratch directory, so the parent only has to wait and read
// afterwards. The directory is removed when this returns.
RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeout_seconds,
              bool crlf_lines) {
  ScratchDir capture;
  const std::string out_path = capture.path("stdout");
  const std::string err_path = capture.path("stderr");
  RunResult result;
  const pid_t child = fork();
  // Child side: if execv fails, the child exits with 127.
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  // Polls every 2 ms without blocking. Past the deadline it sends SIGKILL and then reaps with a
  // blocking wait, so status and usage are still filled in.
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The peak resident size comes from the wait4 usage of the reaped child.
  result.max_rss_kib = usage.ru_maxrss;
  // Only one of exit_status or signal is set, depending on how the child ended. The other keeps
  // its default.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  const Bytes out = read_file(out_path);
  const Bytes err = read_file(err_path);
  result.output.assign(out.begin(), out.end());
  result.errors.assign(err.begin(), err.end());
  if (crlf_lines) {
    result.output = without_carriage_returns_before_newlines(result.output);
    result.errors = without_carriage_returns_before_newlines(result.errors);
  }
  return result;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, int timeout_seconds) {
  return run(program_under_test(), argv, timeout_seconds, testing_windows_build());
}

// Always runs the compiled-in build and never strips carriage returns.
RunResult run_native_build(const std::vector<std::string>& argv, int timeout_seconds) {
  return run(ICONWELD_PROGRAM, argv, timeout_seconds, false);
}

// Only the first %s is replaced.
std::string with_path(std::string message, const std::string& path) {
  if (const size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
  return message;
}

// Big-endian width, height and row bytes come first, then 0x0400 for depth 16 or 0, the depth and
// version bytes, the next offset, and four zeros. Depth 16 adds the 5,6,5 block. Rows follow,
// padded to a multiple of 4. For example, 3x2 at 1 bit with 2-byte rows gives 16+4 = 20 bytes.
Bytes record_bytes(int width, int height, int row_bytes, int depth, int version, int next,
                   const std::vector<Bytes>& rows) {
  Bytes r;
  auto put16 = [&r](int value) {
    r.push_back(static_cast<uint8_t>(value >> 8));
    r.push_back(static_cast<uint8_t>(value));
  };
  put16(width);
  put16(height);
  put16(row_bytes);
  put16(depth == 16 ? 0x0400 : 0);
  r.push_back(static_cast<uint8_t>(depth));
  r.push_back(static_cast<uint8_t>(version));
  put16(next);
  r.insert(r.end(), 4, 0);
  if (depth == 16) r.insert(r.end(), {5, 6, 5, 0, 0, 0, 0, 0});
  for (const Bytes& row : rows) r.insert(r.end(), row.begin(), row.end());
  while (r.size() % 4 != 0) r.push_back(0);
  return r;
}

Bytes expected_record(int width, int height, int row_bytes, int bit_count, bool last,
                      const std::vector<Bytes>& rows) {
  // The length is rounded up to 4 and the next offset is counted in 4-byte words. With height 3
  // and 4 row bytes, 16+12 = 28, so next is 7.
  const int length = (16 + height * row_bytes + 3) / 4 * 4;
  return record_bytes(width, height, row_bytes, bit_count, last ? 1 : 2, last ? 0 : length / 4,
                      rows);
}

// Each row is cut or padded with 0xEE to n bytes, then every byte, padding included, is inverted
// when asked.
std::vector<Bytes> output_rows(const std::vector<Bytes>& rows, size_t n, bool invert) {
  std::vector<Bytes> cut;
  for (Bytes row : rows) {
    row.resize(n, 0xEE);
    if (invert) {
      for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
    }
    cut.push_back(row);
  }
  return cut;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Pixels are read from byte 16 of the first record. For depth 2 and x=5, bit 10 falls in byte 1,
// the shift is 8-2-2 = 4, and the mask is 3.
int record_pixel(const Bytes& family, int x, int y) {
  const int row_bytes = family[4] << 8 | family[5];
  const int depth = family[8];
  const int bit = x * depth;  // from the row's first, most significant bit
  const uint8_t byte = family.at(16 + static_cast<size_t>(y) * row_bytes + bit / 8);
  return byte >> (8 - depth - bit % 8) & ((1 << depth) - 1);
}

// The size is the current position. A short read returns empty. The stream is always closed.
Bytes drain(std::FILE* stream) {
  Bytes written(std::ftell(stream));
  std::rewind(stream);
  if (std::fread(written.data(), 1, written.size(), stream) != written.size()) written.clear();
  std::fclose(stream);
  return written;
}

Bytes record_from_memory(const Bytes& bmp, bool last, bool* complete) {
  std::FILE* in = fmemopen(const_cast<uint8_t*>(bmp.data()), bmp.size(), "rb");
  std::FILE* out = std::tmpfile();
  Picture picture;
  bool ok = read_picture_header(in, &picture);
  const RecordPlan plan{RecordSettings{}, record_layout(picture.header, RecordSettings{}), {}, {}};
  // write_record comes first in the && so it runs even when the header read failed. complete is
  // true only if both succeeded.
  ok = write_record(out, picture, plan, last) && ok;
  if (complete != nullptr) *complete = ok;
  std::fclose(in);
  return drain(out);
}

std::string bmpsuite_path(const std::string& name) {
  const std::filesystem::path suite =
      std::filesystem::path(ICONWELD_SOURCE_DIR) / ".." / "shared" / "bmpsuite";
  // An empty path tells the caller the shared suite is absent.
  if (!std::filesystem::is_directory(suite)) return "";
  return (suite / name).lexically_normal().string();
}

std::string pngsuite_path(const std::string& name) {
  const std::filesystem::path suite =
      std::filesystem::path(ICONWELD_SOURCE_DIR) / ".." / "shared" / "pngsuite";
  if (!std::filesystem::is_directory(suite)) return "";
  return (suite / name).lexically_normal().string();
}

bool parse_ppm(const Bytes& bytes, Rgb* image) {
  size_t at = 0;
  // Skips '#' comments to the end of the line and any whitespace. It returns "" at the end of the
  // data.
  auto token = [&]() {
    std::string t;
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(bytes[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += static_cast<char>(bytes[at++]);
      }
    }
    return t;
  };
  if (token() != "P6") return false;
  image->width = std::atoi(token().c_str());
  image->height = std::atoi(token().c_str());
  if (token() != "255" || image->width <= 0 || image->height <= 0) return false;
  ++at;  // the one whitespace byte before the pixels
  const size_t n = static_cast<size_t>(image->width) * image->height;
  // Written as a subtraction so at + 3n cannot overflow.
  if (at > bytes.size() || bytes.size() - at < 3 * n) return false;
  image->pixels.resize(n);
  for (size_t i = 0; i < n; ++i, at += 3) {
    image->pixels[i] = bytes[at] << 16 | bytes[at + 1] << 8 | bytes[at + 2];
  }
  return true;
}
