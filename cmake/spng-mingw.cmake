# Windows: libspng built from source into the exe (placeholder until the MinGW build lands).
message(FATAL_ERROR "libspng for Windows is not set up yet")
