// Opening and reading input pictures. The converter's only platform-dependent code lives in
// input_file.cc, chosen at compile time: POSIX calls, or their Windows counterparts. Offsets and
// sizes are 64-bit everywhere, also where long is 32 bits (Windows).
#ifndef ICONWELD_INPUT_FILE_H_
#define ICONWELD_INPUT_FILE_H_

#include <cstdint>
#include <cstdio>

// Opens path for binary reading when it names a regular file; returns nullptr for anything else
// (missing, unreadable, a directory, a FIFO, a device, a socket) without ever waiting on it.
std::FILE* open_input_file(const char* path);

// Moves the stream to offset bytes from its start; false when it cannot.
bool seek_to(std::FILE* in, int64_t offset);

// The stream's length in bytes, or -1 when it cannot be found. Leaves the stream at its end.
int64_t stream_length(std::FILE* in);

// Reads n bytes at offset into buffer; what cannot be read is left as zero. Returns whether all
// n bytes were read. The stream's position afterwards is unspecified.
bool read_at(std::FILE* in, int64_t offset, unsigned char* buffer, int64_t n);

#endif  // ICONWELD_INPUT_FILE_H_
