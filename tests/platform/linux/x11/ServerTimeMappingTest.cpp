#include "platform/linux/x11/ServerTimeMapping.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

struct Step {
    uint32_t serverTime;
    double arrivalMs;
    double expectedMs;
};

void expectMapped(const std::vector<Step>& steps) {
    ServerTimeMapping mapping;
    for (const auto& step : steps) {
        EXPECT_DOUBLE_EQ(mapping.toMonotonicMs(step.serverTime, step.arrivalMs), step.expectedMs)
            << "server time " << step.serverTime;
    }
}

TEST(ServerTimeMappingTest, EventsReadAfterAStallKeepTheTimeTheyHappened) {
    // The server's clock runs 5001 ms behind ours and reads take 1-2 ms; then this program
    // stalls and reads three events at once, two seconds late.
    expectMapped({{1000, 6003, 6003},
                  {1100, 6101, 6101},
                  {1200, 6202, 6201},
                  {1300, 8400, 6301},
                  {1350, 8400, 6351},
                  {1400, 8401, 6401}});
}

TEST(ServerTimeMappingTest, TheServerClockWrapsAfter49Days) {
    expectMapped({{0xFFFFFF00u, 100, 100}, {0x00000100u, 612, 612}, {0x00000200u, 868, 868}});
}

}  // namespace
}  // namespace clatterly
