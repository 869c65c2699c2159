# Windows build: libspng compiled from its source into a static library and linked, with
# MinGW-w64's static zlib, into every program that reads or writes PNG, so that iconweld.exe
# needs no DLL for it. The source is Debian's source package, unpacked under build/_deps:
#   mkdir -p build/_deps && cd build/_deps && apt-get source libspng
# (needs a deb-src entry and dpkg-dev; .ci/windows sets both up). The zlib: libz-mingw-w64-dev.
set(ICONWELD_SPNG_SOURCE_DIR "" CACHE PATH
    "libspng's source (the folder holding spng/spng.c); empty: the newest build/_deps/libspng-*")
set(spng_dir ${ICONWELD_SPNG_SOURCE_DIR})
if(NOT spng_dir)
  file(GLOB spng_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/build/_deps/libspng-*)
  list(FILTER spng_dirs INCLUDE REGEX "/libspng-[0-9][^/]*$")
  if(spng_dirs)
    list(SORT spng_dirs COMPARE NATURAL ORDER DESCENDING)
    list(GET spng_dirs 0 spng_dir)
  endif()
endif()
if(ICONWELD_SPNG_SOURCE_DIR)
  set(spng_missing "ICONWELD_SPNG_SOURCE_DIR, ${ICONWELD_SPNG_SOURCE_DIR}, holds no spng/spng.c")
else()
  set(spng_missing "libspng's source is missing: no ${PROJECT_SOURCE_DIR}/build/_deps/libspng-*")
endif()
if(NOT spng_dir OR NOT EXISTS ${spng_dir}/spng/spng.c)
  message(FATAL_ERROR
    "${spng_missing}. Unpack Debian's source package, in ${PROJECT_SOURCE_DIR} (it needs a "
    "deb-src entry and dpkg-dev; bash .ci/windows sets up both and does this):\n"
    "  mkdir -p build/_deps && cd build/_deps && apt-get source libspng\n"
    "or name another copy with -DICONWELD_SPNG_SOURCE_DIR=<folder with spng/spng.c>")
endif()
message(STATUS "libspng for Windows: ${spng_dir}")

find_path(ICONWELD_MINGW_ZLIB_INCLUDE_DIR zlib.h)
# The static archive by its name: libz.dll.a beside it would make the exe need zlib1.dll.
find_library(ICONWELD_MINGW_ZLIB libz.a)
if(NOT ICONWELD_MINGW_ZLIB_INCLUDE_DIR OR NOT ICONWELD_MINGW_ZLIB)
  message(FATAL_ERROR "MinGW-w64's static zlib is missing (Debian and Ubuntu: libz-mingw-w64-dev)")
endif()

enable_language(C)
add_library(iconweld_spng_static STATIC ${spng_dir}/spng/spng.c)
# SPNG_STATIC, for libspng and its callers alike: without it spng.h declares the functions
# dllimport or dllexport.
target_compile_definitions(iconweld_spng_static PUBLIC SPNG_STATIC)
target_include_directories(iconweld_spng_static SYSTEM PUBLIC ${spng_dir}/spng)
target_include_directories(iconweld_spng_static PRIVATE ${ICONWELD_MINGW_ZLIB_INCLUDE_DIR})
target_link_libraries(iconweld_spng_static PUBLIC ${ICONWELD_MINGW_ZLIB})
target_link_libraries(iconweld_spng INTERFACE iconweld_spng_static)
