// SPDX-License-Identifier: Zlib
// The readers take a file name, so each fuzz input is put in an in-memory file and read back
// through its /proc/self/fd name.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the in-memory file's contents with the input and returns its name.
const char* PutInputInFile(const uint8_t* data, size_t size);

struct DecodedImage;

// Decodes the `size`-byte file at path with `decode` (DecodeBmp, DecodeTga) into a picture that
// starts out filled with junk, and checks what it gave with CheckDecoded.
void FuzzDecode(int (*decode)(const char* path, DecodedImage* image), const char* path,
                size_t size);

// Checks what a decode of a `size`-byte file gave: on kDecodeOk a picture of positive sizes whose
// every byte is read (so that AddressSanitizer sees a block too short), and no more pixels than
// the file's bytes can describe (128 for each byte of run-length data at most); otherwise no
// picture at all. Aborts otherwise.
void CheckDecoded(int status, const DecodedImage& image, size_t size);

// Reads every byte of `length` at `block`, so that AddressSanitizer reports a block shorter than
// what a draw of the result would read.
void TouchBytes(const unsigned char* block, uint64_t length);
