// SPDX-License-Identifier: Zlib
// Internal to imagefiles: the system calls under the file code, one file per platform
// (posix_file.cpp, win32_file.cpp), for the read frame (file_read.cpp), the replacement protocol
// (file_replace.cpp) and the row loops (pixel_rows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_io.h"
#include "temp_mark.h"

namespace pixelops {

// What tells one version of a file from another: a writer that rewrites the file in place while
// it is read changes its length or its last write time.
struct FileVersion {
  int64_t length;
  uint64_t device;
  uint64_t index;
  int64_t writeTime;  // in the finest unit the platform gives
};

// Opens `path` for reading as a buffered binary stream when it names a regular file, through
// any symbolic links, and fills `version` for it (from the check that it is one, so that a
// reader's frame needs no second look before it reads). Anything else (a pipe, a device, a
// directory, a socket) is refused at once, without waiting for a writer or a device. Null when
// refused or when nothing can be opened; `status`, unless null, then says why: kDecodeMissing,
// kDecodeNotRegular, kDecodeCannotOpen or kDecodeNoMemory.
// On Windows a path that reads as UTF-8 is opened by its wide name, so that any file name can be
// given; other paths, and every path elsewhere, go to the system as they are.
FILE* OpenRegularFile(const char* path, int* status, FileVersion* version);

// Fills `version` for the regular file open on `stream`. Returns 0 when it is not one.
int GetFileVersion(FILE* stream, FileVersion* version);

// Opens `path` as OpenRegularFile does, into `file`, to be read at offsets alone. Returns
// kDecodeOk, or why not as OpenRegularFile's `status` says.
int OpenOffsetFile(const char* path, OffsetFile* file, FileVersion* version);

// Fills `version` for the regular file `file`. Returns 0 when it is not one.
int GetOffsetFileVersion(OffsetFile file, FileVersion* version);

// Closes a file from OpenOffsetFile.
void CloseOffsetFile(OffsetFile file);

// Reads `rows` rows of `rowBytes` bytes of the stream's file from `offset` on, past the stream's
// buffer, the first into the last row at `block` and so on up: the rows in the other order, in
// few system calls. 1 when the file supplied every byte.
int ReadFileRowsReversed(FILE* stream, int64_t offset, unsigned char* block, size_t rowBytes,
                         size_t rows);

// Writes `length` bytes at `data` to the stream's file at `offset`, past the stream's buffer
// (which the caller has flushed). 1 when every byte was written, 0 with errno set otherwise.
int WriteFileAt(FILE* stream, int64_t offset, const unsigned char* data, size_t length);

// Where the file name in `path` starts: past its folder and the separator.
size_t GetNameOffset(const char* path);

// The steps of a replacement (file_replace.cpp says how they fit together).

// Tries at making the temporary file when other writers keep removing or renaming it.
const int kTempAttempts = 8;

// Finds where the new file for `path` goes, following symbolic links on POSIX systems, and fills
// `target` (and on POSIX systems `folder` and `mode`). 1 when a new file can go there: nothing is
// there, or a regular file the caller may write; 0 with errno set and nothing held otherwise.
int FindTarget(const char* path, FileReplacement* replacement);

// Releases what FindTarget took, for a replacement that goes no further.
void ReleaseTarget(FileReplacement* replacement);

// The longest file name the target's folder takes; 0 or less when the system does not say.
long GetFolderNameMax(const FileReplacement& replacement);

// Creates the temporary file `temp` with its marks (temp_mark.h), taking its lock (removing one
// left behind first: unlocked, with a mark), and opens `stream` on it: 1 when done; 0 with errno
// set otherwise, and with what FindTarget took released.
int OpenTemp(FileReplacement* replacement);

// Closes the stream. When `error` is 0 and the close succeeds, puts the temporary file at the
// target while its lock still holds, and then takes the mark of its time off; otherwise removes
// it. Releases what FindTarget and OpenTemp took, and returns the first failure's error: `error`
// itself unless it is 0.
int CloseTemp(FileReplacement* replacement, int error);

}  // namespace pixelops
