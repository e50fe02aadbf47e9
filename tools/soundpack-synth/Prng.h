#pragma once

#include <cstdint>
#include <string_view>

namespace clatterly::synth {

// A small fixed-seed generator (xoshiro256**, seeded through SplitMix64). The standard
// library's distributions differ between implementations, so the draws are made here to
// keep every generated file byte-identical from run to run and machine to machine.
class Prng {
  public:
    explicit Prng(uint64_t seed) {
        for (uint64_t& word : state_) {
            seed += 0x9e3779b97f4a7c15ULL;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }

    // Each clip gets its own stream, derived from its name, so adding or reordering clips
    // leaves every other clip unchanged.
    static Prng forName(std::string_view name) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char c : name) {
            hash ^= static_cast<uint8_t>(c);
            hash *= 0x100000001b3ULL;
        }
        return Prng(hash ^ 0x436c6174746572ULL);
    }

    uint64_t next() {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform in [-1, 1).
    double bipolar() { return unit() * 2.0 - 1.0; }

    // value varied by up to +/- relative (0.1 gives +/- 10 %).
    double vary(double value, double relative) { return value * (1.0 + relative * bipolar()); }

    // Uniform in [low, high).
    double between(double low, double high) { return low + (high - low) * unit(); }

  private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    uint64_t state_[4]{};
};

}  // namespace clatterly::synth
