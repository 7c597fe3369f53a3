// The readers take a file name, so each fuzz input is put in an in-memory file and read back
// through its /proc/self/fd name.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the in-memory file's contents with the input and returns its name.
const char* PutInputInFile(const uint8_t* data, size_t size);

// Reads every byte of `length` at `block`, so that AddressSanitizer reports a block shorter than
// what a draw of the result would read.
void TouchBytes(const unsigned char* block, uint64_t length);
