#pragma once

#include "support/ClickFeeder.h"
#include "support/Correlation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace clatterly::test {

// Plays the click and records it: how closely the recording follows it. Works with any
// recorder of a sink (libpulse's or PipeWire's).
template <class Recorder>
std::optional<Alignment> playClick(Recorder& recorder, ClickFeeder& feeder,
                                   const std::vector<float>& click) {
    using namespace std::chrono_literals;
    const size_t from = recorder.frames();
    feeder.play();
    auto loud = recorder.waitForLoud(0.05f, from, 10s);
    if (!loud || !recorder.waitForFrames(*loud + click.size() / 2 + 4800, 10s)) {
        return std::nullopt;
    }
    return alignAndCorrelate(recorder.channel(0, from), channelOf(click, 2, 0));
}

// The click comes out whole: the same shape at the same level. A cycle missed while the
// machine is busy with other work (the suite runs other sound servers, and CI shares the
// machine) leaves a gap in one play, which lowers both a little; a fault in how buffers are
// cut or queued damages every play. So the click gets three tries.
template <class Recorder>
void expectClickRecorded(Recorder& recorder, ClickFeeder& feeder, const std::vector<float>& click) {
    const auto whole = [](const Alignment& alignment) {
        return alignment.correlation > 0.99 && std::abs(alignment.gain - 1.0) <= 0.01;
    };
    std::optional<Alignment> best;
    for (int attempt = 0; attempt < 3 && !(best && whole(*best)); ++attempt) {
        const auto alignment = playClick(recorder, feeder, click);
        ASSERT_TRUE(alignment.has_value()) << "attempt " << attempt;
        if (!best || whole(*alignment) || alignment->correlation > best->correlation) {
            best = alignment;
        }
    }
    EXPECT_GT(best->correlation, 0.99);
    EXPECT_NEAR(best->gain, 1.0, 0.01);
}

}  // namespace clatterly::test
