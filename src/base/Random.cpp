#include "base/Random.h"

#include <random>

namespace clatterly {

namespace {

__extension__ typedef unsigned __int128 UInt128;

std::mt19937_64& generator() {
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}

}  // namespace

uint64_t Random::next64() {
    return generator()();
}

uint64_t Random::uniformIndex(uint64_t count) {
    if (count == 0) {
        return 0;
    }
    // Lemire's method: the high half of a 64x64 product is uniform once the low half
    // falls outside the small biased range.
    UInt128 product = static_cast<UInt128>(next64()) * count;
    uint64_t low = static_cast<uint64_t>(product);
    if (low < count) {
        const uint64_t threshold = (0 - count) % count;
        while (low < threshold) {
            product = static_cast<UInt128>(next64()) * count;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

uint64_t Random::uniformInclusive(uint64_t upperInclusive) {
    if (upperInclusive == UINT64_MAX) {
        return next64();
    }
    return uniformIndex(upperInclusive + 1);
}

}  // namespace clatterly
