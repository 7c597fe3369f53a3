// SPDX-License-Identifier: Zlib
// The static library inside a shared object, as a plugin or a language's extension module takes
// it: built with PIXELOPS_PLUGIN, this is the plugin, whose one function writes a picture and
// decodes it; built without, the host, `plugin_host PLUGIN FILE`, which loads it and calls that.
#ifdef PIXELOPS_PLUGIN
#include <pixelops/imagefiles.h>

#include <stdlib.h>
#include <string.h>

int PluginRoundTrip(const char* path) {
  unsigned char pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  unsigned char expected[sizeof pixels];
  DecodedImage image;
  int same;
  memcpy(expected, pixels, sizeof pixels);
  if (!WriteBmp(path, 2, 2, pixels) || DecodeImage(path, 0, &image) != kDecodeOk) return 0;
  same = image.width == 2 && image.height == 2 && memcmp(image.pixels, expected, 12) == 0;
  free(image.pixels);
  return same;
}
#else
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  void* plugin;
  int (*roundTrip)(const char*);
  if (argc != 3) return 2;
  plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  *(void**)&roundTrip = dlsym(plugin, "PluginRoundTrip");
  if (roundTrip == NULL || !roundTrip(argv[2])) {
    fprintf(stderr, "the plugin's round trip through %s failed\n", argv[2]);
    return 1;
  }
  printf("round trip through the plugin: ok\n");
  return 0;
}
#endif
