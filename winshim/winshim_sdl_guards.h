// SPDX-License-Identifier: Zlib
// What the SDL backend does so that a hostile environment ends a program with one line and exit
// code 1, never with a signal or a wait without end: an address-space limit (ulimit -v) too
// small for OpenGL is found before the GL is loaded, and the end of the X server or the Wayland
// compositor, wherever it is noticed, ends the program.
#pragma once

struct wl_display;

// False, with the reason recorded (ShimSetError), when the address-space limit leaves OpenGL too
// little to load, make its context and draw its first frames. Before anything of the GL is
// loaded.
bool CheckAddressSpace();

// Keeps room in the address space for the GL's first frames, from its context's creation until
// ReleaseFrameRoom, so that what the program allocates meanwhile (its scene's picture) is refused
// rather than leaving the GL too little. False, with the reason recorded, when the limit leaves
// no such room.
bool ReserveFrameRoom();
void ReleaseFrameRoom();

// From before the first connection to the X display `name` for the rest of the run: a connection
// found broken ends the program with exit code 1 and a line saying so; so does a fault in the GL
// library that touched it, for a display on this machine (":N"), once its server is gone.
void WatchXServer(const char* name);
// From before the first connection to the Wayland compositor of WAYLAND_DISPLAY for the rest of
// the run: a fault once the compositor no longer takes connections ends the program with exit
// code 1, saying nothing, as SDL's own end does when it finds the compositor gone.
void WatchWaylandCompositor();
// Either watch, or neither.
void StopWatchingDisplay();

// True when the Wayland compositor that WatchWaylandCompositor watches no longer takes
// connections; false while it does, and when that cannot be told.
bool IsWaylandCompositorGone();

// From a call that can wait on the compositor until StopWatchingWaylandConnection: the end of
// SDL's connection `display` (the compositor hung up, or the connection failed) ends the program
// with exit code 1, saying nothing. False when it cannot be watched.
bool WatchWaylandConnection(wl_display* display);
void StopWatchingWaylandConnection();
