// SPDX-License-Identifier: Zlib
// The readers take a file name, so each fuzz input is put in an in-memory file and read back
// through its /proc/self/fd name; the decoders take the input from memory as well.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the in-memory file's contents with the input and returns its name.
const char* PutInputInFile(const uint8_t* data, size_t size);

struct DecodedImage;

// Decodes the input, in the file at `path` and in memory at `data`, with `only` (kDecodeOnlyBmp,
// kDecodeOnlyTga), RGB and RGBA, and RGBA with the format told from the bytes, each into a picture
// that starts out filled with junk, and checks each with CheckDecoded. The decodes by path and
// from memory must agree in status and pixels, and an RGBA picture's colours must be the RGB
// picture's. So must decodes through a read callback (of unknown size, but where a length check
// refused the file), and top-first ones with their rows reversed; the header information must
// give a picture's sizes. Aborts otherwise.
void FuzzDecode(unsigned only, const char* path, const uint8_t* data, size_t size);

// Checks what a decode of a `size`-byte file to `pixelBytes`-byte pixels gave: on kDecodeOk a
// picture of positive sizes whose every byte is read (so that AddressSanitizer sees a block too
// short), and no more pixels than the file's bytes can describe (128 for each byte of run-length
// data at most); otherwise no picture at all. Aborts otherwise.
void CheckDecoded(int status, const DecodedImage& image, size_t size, unsigned pixelBytes);

// Reads every byte of `length` at `block`, so that AddressSanitizer reports a block shorter than
// what a draw of the result would read.
void TouchBytes(const unsigned char* block, uint64_t length);
