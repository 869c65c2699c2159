#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
