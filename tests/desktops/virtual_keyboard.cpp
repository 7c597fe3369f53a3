// SPDX-License-Identifier: Zlib
// A keyboard for a Wayland compositor that has none (sway with WLR_LIBINPUT_NO_DEVICES=1), on the
// virtual-keyboard protocol (zwp_virtual_keyboard_v1). It lives until its standard input ends,
// so that it exists before a window is mapped: a keyboard that comes later gets no focus.
//
//   virtual_keyboard        then lines "press KEYSYM" or "release KEYSYM" (xkb names: s, Escape)
//
// It prints "ready" once the compositor has the keyboard and "ok" once it has each key, or
// "error: ..." and ends.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The protocol's two interfaces, as wayland-scanner would write them from
// virtual-keyboard-unstable-v1.xml: the manager's create_virtual_keyboard(seat, new id) and the
// keyboard's keymap(format, fd, size), key(time, key, state), modifiers(...) and destroy.
extern const wl_interface kVirtualKeyboardInterface;
const wl_interface* kTypes[] = {
    nullptr, nullptr, nullptr, nullptr, &wl_seat_interface, &kVirtualKeyboardInterface};
const wl_message kManagerRequests[] = {{"create_virtual_keyboard", "on", kTypes + 4}};
const wl_interface kManagerInterface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, kManagerRequests, 0, nullptr};
const wl_message kKeyboardRequests[] = {{"keymap", "uhu", kTypes},
                                        {"key", "uuu", kTypes},
                                        {"modifiers", "uuuu", kTypes},
                                        {"destroy", "", kTypes}};
const wl_interface kVirtualKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4,
                                                kKeyboardRequests,         0, nullptr};
const uint32_t kKeymapRequest = 0;
const uint32_t kKeyRequest = 1;
const uint32_t kDestroyRequest = 3;

struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  Globals* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, "wl_seat") == 0 && !globals->seat) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, kManagerInterface.name) == 0) {
    globals->manager =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

int Fail(const std::string& why) {
  std::printf("error: %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

// The evdev code of the key that gives `keysym` unshifted in the keymap's first layout; 0 for
// none.
uint32_t KeyFor(xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    const xkb_keysym_t* syms = nullptr;
    int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < count; ++i) {
      if (syms[i] == keysym && code >= 8) return code - 8;
    }
  }
  return 0;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return Fail("cannot connect to the Wayland compositor");
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (!globals.seat) return Fail("the compositor has no seat");
  if (!globals.manager) return Fail("the compositor has no virtual-keyboard protocol");

  // The US layout on evdev key codes, as the compositor's own keyboards would have it.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap =
      context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap) return Fail("cannot compile a US keymap (is xkb-data installed?)");
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  size_t size = std::strlen(text) + 1;
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) {
    return Fail("cannot write the keymap");
  }
  std::free(text);

  wl_proxy* keyboard = wl_proxy_marshal_flags(globals.manager, 0, &kVirtualKeyboardInterface, 1, 0,
                                              globals.seat, nullptr);
  wl_proxy_marshal_flags(keyboard, kKeymapRequest, nullptr, 1, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
                         fd, static_cast<uint32_t>(size));
  if (wl_display_roundtrip(display) < 0) return Fail("the compositor refused the keyboard");
  close(fd);
  std::printf("ready\n");
  std::fflush(stdout);

  auto start = std::chrono::steady_clock::now();
  std::string line;
  while (std::getline(std::cin, line)) {
    size_t space = line.find(' ');
    std::string action = line.substr(0, space);
    std::string name = space == std::string::npos ? "" : line.substr(space + 1);
    xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    uint32_t key = keysym == XKB_KEY_NoSymbol ? 0 : KeyFor(keymap, keysym);
    if ((action != "press" && action != "release") || key == 0) {
      return Fail("cannot do \"" + line + "\"");
    }
    uint32_t time = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    wl_proxy_marshal_flags(
        keyboard, kKeyRequest, nullptr, 1, 0, time, key,
        action == "press" ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (wl_display_roundtrip(display) < 0) return Fail("the compositor has gone");
    std::printf("ok\n");
    std::fflush(stdout);
  }
  wl_proxy_marshal_flags(keyboard, kDestroyRequest, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  wl_display_roundtrip(display);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  wl_display_disconnect(display);
  return 0;
}
