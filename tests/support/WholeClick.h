#pragma once

#include "support/ClickFeeder.h"
#include "support/Correlation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace clatterly::test {

// Plays the click (`play()`) and records it: how closely the recording follows it. Works
// with any recorder of a sink (libpulse's or PipeWire's).
template <class Recorder, class Play>
std::optional<Alignment> recordClick(Recorder& recorder, Play&& play,
                                     const std::vector<float>& click, float threshold) {
    using namespace std::chrono_literals;
    const size_t from = recorder.frames();
    play();
    auto loud = recorder.waitForLoud(threshold, from, 10s);
    if (!loud || !recorder.waitForFrames(*loud + click.size() / 2 + 4800, 10s)) {
        return std::nullopt;
    }
    return alignAndCorrelate(recorder.channel(0, from), channelOf(click, 2, 0));
}

// The click comes out whole: the same shape at `gain`. A cycle missed while the machine is
// busy with other work (the suite runs other sound servers, and CI shares the machine)
// leaves a gap in one play, which lowers both a little; a fault in how buffers are cut,
// queued or mixed damages every play. So the click gets three tries.
template <class Recorder, class Play>
void expectWholeClick(Recorder& recorder, Play&& play, const std::vector<float>& click,
                      double gain = 1.0, float threshold = 0.05f) {
    const auto whole = [gain](const Alignment& alignment) {
        return alignment.correlation > 0.99 && std::abs(alignment.gain - gain) <= 0.01;
    };
    std::optional<Alignment> best;
    for (int attempt = 0; attempt < 3 && !(best && whole(*best)); ++attempt) {
        const auto alignment = recordClick(recorder, play, click, threshold);
        ASSERT_TRUE(alignment.has_value()) << "nothing played, attempt " << attempt;
        if (!best || whole(*alignment) || alignment->correlation > best->correlation) {
            best = alignment;
        }
    }
    EXPECT_GT(best->correlation, 0.99);
    EXPECT_NEAR(best->gain, gain, 0.01);
}

// The feeder's click comes out whole.
template <class Recorder>
void expectClickRecorded(Recorder& recorder, ClickFeeder& feeder, const std::vector<float>& click) {
    expectWholeClick(
        recorder, [&] { feeder.play(); }, click);
}

}  // namespace clatterly::test
