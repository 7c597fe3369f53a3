// SPDX-License-Identifier: Zlib
// One read of a file, as ReadBmp, ReadTga (at offsets, ReadRegularFileAt) and the decoders (through
// a stream, ReadRegularFile) make it: the file opened as a regular file, its version noted, its
// bytes read, the version checked again so that a file rewritten meanwhile is not taken for one
// picture, and the file closed.
#include "file_io.h"
#include "imagefiles.h"
#include "platform_file.h"

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

int IsSameVersion(const FileVersion& now, const FileVersion& version) {
  return now.length == version.length && now.device == version.device &&
         now.index == version.index && now.writeTime == version.writeTime;
}

// 1 when the file open on `stream` is still at `version`.
int IsSameFileVersion(FILE* stream, const FileVersion* version) {
  FileVersion now;
  return GetFileVersion(stream, &now) && IsSameVersion(now, *version);
}

}  // namespace

int pixelops::ReadRegularFile(const char* path, FileReader read, void* context) {
  int status;
  FileVersion version;
  FILE* stream = OpenRegularFile(path, &status, &version);
  if (stream == nullptr) return status;
  status = read(stream, version.length, context);
  // A file rewritten while it was read may have given parts of two pictures, or bytes that end
  // early or make no picture at all: whatever the reader made of them, the rewrite is why.
  if (!IsSameFileVersion(stream, &version)) status = kDecodeChanged;
  fclose(stream);
  return status;
}

int pixelops::ReadRegularFileAt(const char* path, OffsetReader read, void* context) {
  OffsetFile file;
  FileVersion version;
  int status = OpenOffsetFile(path, &file, &version);
  if (status != kDecodeOk) return status;
  status = read(file, version.length, context);
  // As in ReadRegularFile.
  FileVersion now;
  if (!GetOffsetFileVersion(file, &now) || !IsSameVersion(now, version)) status = kDecodeChanged;
  CloseOffsetFile(file);
  return status;
}

size_t pixelops::ReadFileHead(OffsetFile file, int64_t length, unsigned char* head, size_t size) {
  if (length < 0) return 0;
  if (static_cast<uint64_t>(length) < size) size = static_cast<size_t>(length);
  return ReadFileAt(file, 0, head, size) ? size : 0;
}
