// SPDX-License-Identifier: Zlib
// Internal to imagefiles, and to the tests that make what a killed writer leaves: the marks that a
// writer's temporary file bears while the writer is at work (file_replace.cpp says how they are
// used). Its first bytes are kTempMarkBytes, which the writer replaces with the file's own last,
// just before the rename; and its last access time is 2037-01-02 03:04:05.271828182 UTC, which
// the writer sets to the present just after the rename. That time lies ahead, so that a read
// leaves it (with relatime, the default, a read sets the time only when it lies before the file's
// last change or a day back; Wine reads a file's first bytes whenever it sets its times), and
// within the 32-bit times that some file systems keep. A file system that keeps coarser times
// keeps it cut short, which is taken for the mark too: any time within that second up to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixelops {

const unsigned char kTempMarkBytes[16] = {0x00, 'p', 'i', 'x', 'e', 'l', 'o',  'p',
                                          's',  '~', 't', 'e', 'm', 'p', 0xFF, 0x1A};
const size_t kTempMarkLength = sizeof kTempMarkBytes;

const int64_t kTempMarkSeconds = 2114478245;  // since 1970
const long kTempMarkNanoseconds = 271828182;

// Whether a last access time of `seconds` and `nanoseconds` since 1970 is the mark.
inline bool IsTempMark(int64_t seconds, long nanoseconds) {
  return seconds == kTempMarkSeconds && nanoseconds >= 0 && nanoseconds <= kTempMarkNanoseconds;
}

}  // namespace pixelops
