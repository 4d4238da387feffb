// What the library says about itself to the program that links it (its
// version, and whether it serves the header a program was built against),
// and the release of the buffers it hands out.  The version's text comes
// from the build (the project's version), its numbers from the header; a
// test holds them equal.
#include "pagino.h"

#include <cstdint>
#include <cstdlib>

PAGINO_API const char *pagino_version(void) { return PAGINO_VERSION_TEXT; }

PAGINO_API std::int32_t pagino_version_number(void) { return PAGINO_VERSION_NUMBER; }

PAGINO_API int pagino_version_check(std::int32_t major, std::int32_t minor) {
    if (major != PAGINO_VERSION_MAJOR || minor < 0) return 0;
    // Before 1.0 a minor version may change calls and records.
    if (PAGINO_VERSION_MAJOR == 0) return minor == PAGINO_VERSION_MINOR;
    return minor <= PAGINO_VERSION_MINOR;
}

// Every buffer handed out comes from malloc: the free of the C library
// this library was linked with, whatever the caller's own free is.
PAGINO_API void pagino_free(void *buffer) { std::free(buffer); }
