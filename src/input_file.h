// Opening an input picture: only a regular file is read, since its rows are read by offset.
#ifndef ICONWELD_INPUT_FILE_H_
#define ICONWELD_INPUT_FILE_H_

#include <cstdio>

// Opens path for binary reading when it names a regular file; returns nullptr for anything else
// (missing, unreadable, a directory, a FIFO, a device, a socket) without ever waiting on it.
std::FILE* open_input_file(const char* path);

#endif  // ICONWELD_INPUT_FILE_H_
