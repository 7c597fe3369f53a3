// SPDX-License-Identifier: Zlib
// Logging of repeated events (frames, captures) for the frame benchmark, shared by the counted
// program builds and the bare loop so that both measure in exactly the same way.
//
// Each event is stamped on the wall clock, which a launching process shares with its child (and
// a Windows program under Wine with its host): the benchmark stops and continues the processes it
// compares in turns and counts, for each, the events that fall in its own turns.
#pragma once

#include <stdio.h>

#include <chrono>

namespace bench {

// Enough for a minute at 1000 events per second; a log that overflows says so in its count.
const long kMaxStamps = 1 << 16;

struct EventLog {
  long count = 0;
  long long stamps[kMaxStamps];
};

// Nanoseconds since 1970 on the wall clock.
inline long long UnixNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline void NoteEvent(EventLog* log) {
  if (log->count < kMaxStamps) log->stamps[log->count] = UnixNanoseconds();
  ++log->count;
}

inline void PrintEvents(FILE* out, const char* name, const EventLog& log) {
  long kept = log.count < kMaxStamps ? log.count : kMaxStamps;
  fprintf(out, "%s %ld", name, log.count);
  for (long i = 0; i < kept; ++i) fprintf(out, " %lld", log.stamps[i]);
  fputc('\n', out);
}

// The counts file: the frames' stamps (the first is the first swapped frame), the captures'.
inline void WriteCounts(const char* path, const EventLog& frames, const EventLog& captures,
                        long peakKib) {
  FILE* out = fopen(path, "w");
  if (!out) return;
  PrintEvents(out, "frames", frames);
  PrintEvents(out, "captures", captures);
  if (peakKib >= 0) fprintf(out, "peak_kib %ld\n", peakKib);
  fclose(out);
}

}  // namespace bench
