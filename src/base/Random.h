#pragma once

#include <cstdint>

namespace clatterly {

// Random draws for sound choice and pitch. Each thread has its own generator, seeded from
// the operating system, so draws on the playback threads take no lock.
class Random {
  public:
    // A uniformly distributed 64-bit value.
    static uint64_t next64();

    // A uniform index in [0, count - 1] without modulo bias (multiply-and-shift with
    // rejection of the biased range). Returns 0 when count is 0.
    static uint64_t uniformIndex(uint64_t count);

    // A uniform integer in [0, upperInclusive].
    static uint64_t uniformInclusive(uint64_t upperInclusive);
};

}  // namespace clatterly
