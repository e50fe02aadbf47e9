// Proof that the output callback allocates nothing: every global operator new of this test
// program counts, on the thread that has counting switched on.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool countingAllocations = false;
thread_local size_t allocationCount = 0;
thread_local size_t releaseCount = 0;

void countedFree(void* memory) {
    if (countingAllocations && memory != nullptr) {
        ++releaseCount;
    }
    std::free(memory);
}

void* countedAllocate(std::size_t size) {
    if (countingAllocations) {
        ++allocationCount;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* countedAllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (countingAllocations) {
        ++allocationCount;
    }
    const auto align = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return countedAllocate(size);
}
void* operator new[](std::size_t size) {
    return countedAllocate(size);
}
// The non-throwing forms too (std::stable_sort asks for its buffer with them): each form of
// new must pair with this program's delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return countedAllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return countedAllocateAligned(size, alignment);
}
void operator delete(void* memory) noexcept {
    countedFree(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    countedFree(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    countedFree(memory);
}
void operator delete[](void* memory) noexcept {
    countedFree(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    countedFree(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    countedFree(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    countedFree(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    countedFree(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    countedFree(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    countedFree(memory);
}

namespace clatterly::test {
namespace {

// Takes buffers back without recording anything, so only the engine's own allocations count.
class NullStream final : public OutputStream {
  public:
    Result<OutputBuffer*> allocateBuffer(uint32_t) override {
        return Error{"NullStream", -1, "no buffers"};
    }
    Status enqueue(OutputBuffer*) override { return {}; }
    Status start() override { return {}; }
    Status stop() override { return {}; }
    Status setDevice(const std::string&) override { return {}; }
    void setFailureCallback(FailureCallback) override {}
};

class RenderAllocation : public EngineFixture {
  protected:
    struct Counts {
        size_t allocations;
        size_t releases;
    };

    Counts countOneRender() {
        allocationCount = 0;
        releaseCount = 0;
        countingAllocations = true;
        manager->renderBuffer(nullStream, buffer);
        countingAllocations = false;
        return {allocationCount, releaseCount};
    }

    std::vector<float> samples = std::vector<float>(2 * 256);
    OutputBuffer buffer{samples.data(), 256 * 8, 0};
    NullStream nullStream;
};

TEST_F(RenderAllocation, CounterSeesAllocationsAndReleases) {
    allocationCount = 0;
    releaseCount = 0;
    countingAllocations = true;
    // Kept in a volatile so the compiler cannot leave the pair out.
    static std::vector<int>* volatile probe;
    probe = new std::vector<int>(100);
    delete probe;
    countingAllocations = false;
    EXPECT_EQ(allocationCount, 2u);
    EXPECT_EQ(releaseCount, 2u);
}

TEST_F(RenderAllocation, RenderBufferNeitherAllocatesNorFrees) {
    // Debug lines would be formatted into strings; with no one listening they are skipped,
    // as in the running application without --verbose.
    Log::setSink({});
    Log::setVerbose(false);
    storeCutPrevious(false);
    start();
    setKeyboardLibrary(
        {{"long.wav", constantSound(100000, 0.1f)}, {"short.wav", constantSound(300, 0.1f)}});
    setMouseLibrary(MouseButtonEvent::leftDown, {constantSound(400, 0.1f)});

    const Counts silent = countOneRender();
    EXPECT_EQ(silent.allocations, 0u);
    EXPECT_EQ(silent.releases, 0u);

    for (int i = 0; i < 16; ++i) {
        manager->playSound(i % 2 ? "long.wav" : "short.wav", std::nullopt, i % 4 ? 0.0f : 10.0f);
        manager->playMouseSound(MouseButtonEvent::leftDown);
    }
    storeCutPrevious(true);
    manager->playSound("short.wav", std::nullopt, 0.0f);  // fades every earlier key voice
    // The voices now hold the only references to the keyboard samples.
    setKeyboardLibrary({});

    for (int i = 0; i < 4; ++i) {
        const Counts mixing = countOneRender();
        EXPECT_EQ(mixing.allocations, 0u) << "mixing buffer " << i;
        EXPECT_EQ(mixing.releases, 0u) << "mixing buffer " << i;
    }
    EXPECT_TRUE(manager->activeSounds().empty()) << "every voice ended and was removed";
}

}  // namespace
}  // namespace clatterly::test
