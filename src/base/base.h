// What every stage may use: memory, worker threads, whole-file reading, the
// output file and writing without SIGPIPE, the checksums, exact decimal
// text, the decoded picture the formats hand on, and the statuses every
// failure is reported by.
// Nothing here uses any other part of the library.
#ifndef PAGINO_BASE_BASE_H
#define PAGINO_BASE_BASE_H

#include "base/adler32.h"
#include "base/cpu.h"
#include "base/crc32.h"
#include "base/decimal.h"
#include "base/file.h"
#include "base/memory.h"
#include "base/nosignal.h"
#include "base/output.h"
#include "base/picture.h"
#include "base/status.h"
#include "base/threads.h"

#endif

#endif
