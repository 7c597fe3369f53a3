// Counting and timing of repeated events (frames, captures) for the frame benchmark, shared by
// the counted program builds and the bare loop so that both measure in exactly the same way.
//
// Each event is stamped on a steady clock. Rates are taken over the events after a warm-up of
// kWarmUpSeconds from the first one, when the GL driver has compiled what it needs.
#pragma once

#include <stdio.h>

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

const double kWarmUpSeconds = 0.5;

struct EventCount {
  long count = 0;
  Clock::time_point first;
  long warmCount = 0;  // events up to and including the one that ended the warm-up
  double warmSeconds = 0;
  double lastSeconds = 0;  // of the last event, from the first
};

inline void NoteEvent(EventCount* e, Clock::time_point now) {
  if (e->count == 0) e->first = now;
  ++e->count;
  double t = std::chrono::duration<double>(now - e->first).count();
  if (e->warmCount == 0 && t >= kWarmUpSeconds) {
    e->warmCount = e->count;
    e->warmSeconds = t;
  }
  e->lastSeconds = t;
}

// Nanoseconds since 1970 on the wall clock, which a launching process shares with its child (and
// a Windows program under Wine with its host).
inline long long UnixNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline void PrintEvents(FILE* out, const char* name, const EventCount& e) {
  fprintf(out, "%s %ld %ld %.9f %.9f\n", name, e.count, e.warmCount, e.warmSeconds, e.lastSeconds);
}

// The counts file: the wall-clock time of the first swapped frame, then frames and captures.
inline void WriteCounts(const char* path, long long firstFrameUnixNs, const EventCount& frames,
                        const EventCount& captures, long peakKib) {
  FILE* out = fopen(path, "w");
  if (!out) return;
  fprintf(out, "first_frame_unix_ns %lld\n", firstFrameUnixNs);
  PrintEvents(out, "frames", frames);
  PrintEvents(out, "captures", captures);
  if (peakKib >= 0) fprintf(out, "peak_kib %ld\n", peakKib);
  fclose(out);
}

}  // namespace bench
