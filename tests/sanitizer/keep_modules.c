// SPDX-License-Identifier: Zlib
// Preloaded into the programs of the sanitizer test run: keeps every shared library loaded until
// the process ends, so that LeakSanitizer can still name the library behind an allocation made by
// a driver that was unloaded before the leak check.
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
