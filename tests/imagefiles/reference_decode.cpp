// SPDX-License-Identifier: Zlib
#include "reference_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "test_support.h"

namespace {

uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void HashBlock(const unsigned char* block, uint32_t* state) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t v[8];
  std::memcpy(v, state, sizeof v);
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
    uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    uint32_t t1 = v[7] + s1 + choice + kRoundConstants[i] + w[i];
    uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
    uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    std::memmove(v + 1, v, 7 * sizeof v[0]);
    v[4] += t1;
    v[0] = t1 + s0 + majority;
  }
  for (int i = 0; i < 8; ++i) state[i] += v[i];
}

// What manifest.txt stores of each input.
struct StoredInput {
  std::string sha256;
  std::map<std::string, StoredPicture> views;
};

struct Store {
  std::map<std::string, StoredInput> inputs;
  std::string error;  // why the manifest could not be read
};

// Reads `text` after "KEY VIEW DECODER": "refused", "unsteady" or the picture's fields.
bool ParsePicture(std::istringstream& fields, const std::string& view, StoredPicture* picture) {
  std::string size;
  fields >> size;
  if (size == "refused" || size == "unsteady") {
    picture->refused = size == "refused";
    picture->unsteady = size == "unsteady";
    return true;
  }
  if (sscanf(size.c_str(), "%dx%d", &picture->width, &picture->height) != 2) return false;
  if (view == "pillow.rgba") {
    std::string alpha;
    fields >> alpha >> picture->sha256 >> picture->alphaSha256;
    picture->alpha = alpha == "alpha";
    return (alpha == "alpha" || alpha == "opaque") && picture->alphaSha256.size() == 64;
  }
  fields >> picture->sha256 >> picture->picture;
  if (!picture->picture.empty())
    picture->picture = IMAGEFILES_REFERENCES_DIR "/" + picture->picture;
  return picture->sha256.size() == 64;
}

Store ReadStore() {
  Store store;
  std::string path = IMAGEFILES_REFERENCES_DIR "/manifest.txt";
  std::ifstream in(path);
  if (!in) {
    store.error = "cannot read " + path;
    return store;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream fields(line);
    std::string key, view, decoder;
    if (!(fields >> key) || key[0] == '#' || key == "decoder") continue;
    fields >> view;
    if (view == "file") {
      fields >> store.inputs[key].sha256;
      continue;
    }
    StoredPicture picture;
    fields >> picture.decoder;
    if (!ParsePicture(fields, view, &picture)) {
      store.error = path + ":" + std::to_string(number) + ": not a picture line";
      return store;
    }
    store.inputs[key].views[view] = picture;
  }
  return store;
}

const Store& GetStore() {
  static const Store store = ReadStore();
  return store;
}

const char kRemake[] = "; scripts/references remakes the references";

}  // namespace

std::string Sha256Hex(const Bytes& data) {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t whole = data.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) HashBlock(&data[at], state);
  // The rest, a 1 bit, zeros, and the length in bits in the last 8 bytes.
  unsigned char tail[128] = {};
  size_t rest = data.size() - whole;
  if (rest) std::memcpy(tail, &data[whole], rest);
  tail[rest] = 0x80;
  size_t tailBytes = rest + 9 <= 64 ? 64 : 128;
  uint64_t bits = uint64_t{data.size()} * 8;
  for (int i = 0; i < 8; ++i) tail[tailBytes - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t at = 0; at < tailBytes; at += 64) HashBlock(tail + at, state);
  char hex[65];
  for (int i = 0; i < 8; ++i) snprintf(hex + 8 * i, 9, "%08x", static_cast<unsigned>(state[i]));
  return std::string(hex, 64);
}

bool FindStoredPicture(const std::string& key, const Bytes& file, const std::string& view,
                       StoredPicture* picture, std::string* error) {
  const Store& store = GetStore();
  if (!store.error.empty()) {
    *error = store.error;
    return false;
  }
  auto input = store.inputs.find(key);
  if (input == store.inputs.end()) {
    *error = "no reference is stored for " + key + kRemake;
    return false;
  }
  if (input->second.sha256 != Sha256Hex(file)) {
    *error = key + " is not the file its references were made of" + kRemake;
    return false;
  }
  auto found = input->second.views.find(view);
  if (found == input->second.views.end()) {
    *error = "no " + view + " picture is stored for " + key + kRemake;
    return false;
  }
  *picture = found->second;
  return true;
}

std::string CorpusKey(const std::string& path) {
  for (const char* folder : {"/bmpsuite/", "/tga-common/"}) {
    size_t at = path.rfind(folder);
    if (at != std::string::npos) return "corpus/" + path.substr(at + 1);
  }
  return "corpus/" + path;
}

bool ReadStoredPam(const std::string& path, int* width, int* height, int* depth, Bytes* pixels) {
  Bytes file = ReadWholeFile(path);
  const char kEnd[] = "ENDHDR\n";
  auto end = std::search(file.begin(), file.end(), kEnd, kEnd + sizeof kEnd - 1);
  if (end == file.end()) return false;
  std::string head(file.begin(), end);
  int maximum = 0;
  if (sscanf(head.c_str(), "P7 WIDTH %d HEIGHT %d DEPTH %d MAXVAL %d", width, height, depth,
             &maximum) != 4 ||
      maximum != 255) {
    return false;
  }
  pixels->assign(end + sizeof kEnd - 1, file.end());
  return pixels->size() == size_t{1} * *width * *height * *depth;
}

bool IsClassedBad(const std::string& path) {
  return path.find("/bmpsuite/b/") != std::string::npos;
}

bool IsRunLengthBmp(const Bytes& file) {
  return file.size() >= 34 && file[0] == 'B' && file[1] == 'M' && GetLe32(file, 14) >= 40 &&
         (GetLe32(file, 30) == 1 || GetLe32(file, 30) == 2);
}

ReferenceStatus FindReference(const std::string& path, const std::string& scratchDir,
                              ReferenceDecode* reference, std::string* error) {
  Bytes file = ReadWholeFile(path);
  std::string key = CorpusKey(path);
  StoredPicture pillow, picture;
  if (!FindStoredPicture(key, file, "pillow.rgb", &pillow, error)) return kReferenceMissing;
  if (!pillow.Shown()) return kReferenceRefused;
  reference->file = path;
  picture = pillow;
  if (IsRunLengthBmp(file)) {
    if (!FindStoredPicture(key, file, "runlength.rgb", &picture, error)) return kReferenceMissing;
    if (!picture.Shown()) {
      *error = key + ": no run-length reference picture, only " + picture.decoder + "'s refusal";
      return kReferenceMissing;
    }
    // Palette entry 0 behind the info header: 4 bytes an entry after the headers that RLE takes.
    size_t entry = 14 + GetLe32(file, 14);
    if (entry + 3 > file.size()) {
      *error = "no palette";
      return kReferenceMissing;
    }
    std::memset(&file[entry], 0, 3);
    reference->file = scratchDir + "/" + path.substr(path.rfind('/') + 1);
    if (!WriteWholeFile(reference->file, file)) {
      *error = "cannot write " + reference->file;
      return kReferenceMissing;
    }
  }
  reference->decoder = picture.decoder;
  reference->width = picture.width;
  reference->height = picture.height;
  reference->sha256 = picture.sha256;
  return kReferenceShown;
}
