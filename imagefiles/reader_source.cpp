// SPDX-License-Identifier: Zlib
// The bytes of a read callback (PixelopsReader), read forward only. The decoders read the headers
// and any palette or colour map at the start of the data, some of them more than once and not
// always in order, then the pixels once, front to back: the first are kept as they come, in a
// block that grows to what those reads reach, and the pixels go from the callback straight to the
// decoder's buffer, skipping what lies between.
#include "decode_rows.h"

#include <algorithm>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Bytes skipped go through a buffer of this size.
const size_t kSkipBytes = 4096;
// The kept block is at least this large.
const size_t kFirstKeptBytes = 1024;

// The most one call asks the callback for (SetCallbackReadLimit).
size_t g_callbackReadLimit = SIZE_MAX;

// Up to `count` bytes from the callback to `target`; a short read ends the data.
size_t Pull(CallbackBytes* bytes, unsigned char* target, size_t count) {
  size_t done = 0;
  while (done < count && !bytes->ended) {
    size_t ask = std::min(count - done, g_callbackReadLimit);
    size_t got = bytes->reader->read(bytes->reader->context, target + done, ask);
    if (got < ask) bytes->ended = true;
    got = std::min(got, ask);  // a callback that claims more gave no more
    bytes->position += got;
    done += got;
  }
  return done;
}

}  // namespace

size_t pixelops::SetCallbackReadLimit(size_t count) {
  size_t previous = g_callbackReadLimit;
  g_callbackReadLimit = std::max<size_t>(1, count);
  return previous;
}

size_t pixelops::ReadKeptBytes(CallbackBytes* bytes, uint64_t offset, unsigned char* target,
                               size_t count) {
  uint64_t end = offset + count;
  if (end > bytes->keptLength && bytes->position == bytes->keptLength && !bytes->ended &&
      end <= SIZE_MAX) {
    size_t want = static_cast<size_t>(end);
    if (want > bytes->kept.size) {
      Scratch<unsigned char> larger;
      if (AllocateScratch(&larger, std::max({want, 2 * bytes->kept.size, kFirstKeptBytes}))) {
        if (bytes->keptLength > 0) memcpy(larger.data, bytes->kept.data, bytes->keptLength);
        std::swap(larger.data, bytes->kept.data);
        std::swap(larger.size, bytes->kept.size);
      } else {
        bytes->outOfMemory = true;
      }
    }
    if (want <= bytes->kept.size) {
      bytes->keptLength +=
          Pull(bytes, bytes->kept.data + bytes->keptLength, want - bytes->keptLength);
    }
  }
  if (offset >= bytes->keptLength) return 0;
  size_t have = static_cast<size_t>(std::min<uint64_t>(count, bytes->keptLength - offset));
  memcpy(target, bytes->kept.data + offset, have);
  return have;
}

size_t pixelops::ReadForwardBytes(CallbackBytes* bytes, uint64_t offset, unsigned char* target,
                                  size_t count) {
  size_t done = 0;
  if (offset < bytes->keptLength) {
    done = static_cast<size_t>(std::min<uint64_t>(count, bytes->keptLength - offset));
    memcpy(target, bytes->kept.data + offset, done);
    offset += done;
  }
  if (done == count || offset < bytes->position) return done;
  unsigned char skip[kSkipBytes];
  while (bytes->position < offset && !bytes->ended) {
    Pull(bytes, skip,
         static_cast<size_t>(std::min<uint64_t>(kSkipBytes, offset - bytes->position)));
  }
  if (bytes->position < offset) return done;
  return done + Pull(bytes, target + done, count - done);
}
