#include "input_file.h"

#include <sys/stat.h>

#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::FILE* open_input_file(const char* path) {
  // No file that can be named here waits to be opened (a named pipe with no free instance fails
  // at once), and opening a directory fails; a device such as NUL or CON opens and is turned
  // away by its type before anything is read from it.
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return nullptr;
  struct _stat64 info;
  if (_fstat64(_fileno(in), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(in);
    return nullptr;
  }
  return in;
}

bool seek_to(std::FILE* in, int64_t offset) {
  return _fseeki64(in, offset, SEEK_SET) == 0;
}

int64_t stream_length(std::FILE* in) {
  if (_fseeki64(in, 0, SEEK_END) != 0) return -1;
  return _ftelli64(in);
}

bool read_at(std::FILE* in, int64_t offset, unsigned char* buffer, int64_t n) {
  // There is no positioned read on a C stream here; a seek and one large read, which the C
  // runtime passes mostly straight to the file, cost little more.
  int64_t got = 0;
  if (seek_to(in, offset)) got = static_cast<int64_t>(std::fread(buffer, 1, n, in));
  if (got == n) return true;
  std::memset(buffer + got, 0, n - got);
  return false;
}

#else

std::FILE* open_input_file(const char* path) {
  // Opening a FIFO for reading waits for a writer, and opening a device may wait or have an
  // effect of its own: the file's type is looked at through a descriptor opened without
  // blocking, and only a regular file goes on to be read (normally, as for a regular file the
  // flag changes nothing).
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* in = fdopen(fd, "rb");
  if (in == nullptr) close(fd);
  return in;
}

// fseeko and ftello take off_t, 64-bit with _FILE_OFFSET_BITS=64 even where long is 32 bits.
bool seek_to(std::FILE* in, int64_t offset) {
  return fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t stream_length(std::FILE* in) {
  if (fseeko(in, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(in));
}

// A stream with a file descriptor is read with pread, one call per block: a seek and a read
// through the stream cost a seek, a read to refill the stream's buffer at the new position and
// a read split around that buffer. Streams without one (fmemopen) are read through the stream.
bool read_at(std::FILE* in, int64_t offset, unsigned char* buffer, int64_t n) {
  int64_t got = 0;
  const int fd = fileno(in);
  if (fd >= 0) {
    while (got < n) {
      const ssize_t r = pread(fd, buffer + got, n - got, offset + got);
      if (r <= 0) break;
      got += r;
    }
  } else if (seek_to(in, offset)) {
    got = static_cast<int64_t>(std::fread(buffer, 1, n, in));
  }
  if (got == n) return true;
  std::memset(buffer + got, 0, n - got);
  return false;
}

#endif
