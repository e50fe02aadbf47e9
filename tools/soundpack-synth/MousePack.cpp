/*
 * Builds the plan for the mouse pack without rendering audio or writing files. For each button,
 * take and direction, pebbleMousePack seeds a generator from the file name, and clickClip draws
 * from it the pitches, decays and levels for a stack of noise layers. The resulting ClipSpec joins
 * the plan's clips while its file name joins the matching down or up list, so writePack can render
 * and list both under one name.
 */
#include <string>
#include <vector>

#include "Packs.h"

namespace clatterly::synth {

namespace {

using Kind = FilterSpec::Kind;

struct Button {
    std::string name;  // "left" or "right", the config's names
    double switchPitch;
    double shellPitch;
};

// A micro-switch: a very short metallic snap, a second bounce of the contact a millisecond
// later, and the hollow plastic shell of the button around it.
ClipSpec clickClip(const Button& button, bool isUp, Prng& prng) {
    // A release is pitched above a press: with a switchPitch of 1.0 the snap centre moves from
    // 3600 to 4032 Hz before the random variation.
    const double up = isUp ? 1.12 : 1.0;
    const double snap = prng.vary(3600.0 * button.switchPitch * up, 0.05);
    const double shell = prng.vary(1100.0 * button.shellPitch * up, 0.06);

    ClipSpec spec;
    // Both branches take one draw, so later draws keep their place in the stream for either
    // direction. A release peaks at about -10 to -8 dB.
    spec.peakDb = isUp ? -9.0 + prng.between(-1.0, 1.0) : prng.between(-3.6, -3.0);
    spec.maxSeconds = isUp ? 0.05 : 0.07;
    spec.master = {{Kind::HighPass, 150.0, 0.707}, {Kind::LowPass, 15000.0, 0.707}};
    // Braced lists are evaluated left to right, so the draws follow layer order; adding or moving
    // one changes the values after it.
    spec.layers = {
        {.attack = 3e-5,
         .decay = prng.vary(1.5e-4, 0.2),
         .level = 0.9,
         .filters = {{Kind::HighPass, 3000.0, 0.707}}},
        {.attack = 5e-5,
         .decay = prng.vary(5e-4, 0.2),
         .level = 0.9,
         .filters = {{Kind::BandPass, snap, 7.0}}},
        {.attack = 5e-5,
         .decay = prng.vary(4e-4, 0.2),
         .level = 0.5,
         .filters = {{Kind::BandPass, snap * prng.vary(1.6, 0.05), 9.0}}},
        {.start = prng.between(8e-4, 1.3e-3),
         .attack = 3e-5,
         .decay = 2e-4,
         .level = prng.vary(0.35, 0.2),
         .filters = {{Kind::HighPass, 4000.0, 0.707}}},
        {.attack = 2e-4,
         .decay = prng.vary(3e-3, 0.15),
         .level = isUp ? 0.35 : 0.6,
         .filters = {{Kind::BandPass, shell, 2.5}}},
        {.attack = 1e-4,
         .decay = 6e-4,
         .level = isUp ? 0.15 : 0.3,
         .filters = {{Kind::BandPass, shell, 8.0}}},
        // The hollow body of the mouse carrying the click on for a moment.
        {.attack = 5e-4,
         .decay = prng.vary(9e-3, 0.15),
         .level = 0.1,
         .filters = {{Kind::BandPass, shell * 1.6, 0.9}}},
        // The finger pressing the button into the body of the mouse.
        {.start = 2e-4,
         .attack = 5e-4,
         .decay = prng.vary(2.5e-3, 0.15),
         .level = isUp ? 0.1 : 0.3,
         .filters = {{Kind::BandPass, prng.vary(330.0, 0.08), 1.5}}},
    };
    return spec;
}

}  // namespace

PackPlan pebbleMousePack() {
    PackPlan plan{.folder = "pebble-mouse",
                  .id = "F9B2A1AF-0B43-4897-B89A-B6759A1B1D37",
                  .name = "Pebble Mouse",
                  .category = "mouse"};
    constexpr int kVariations = 4;
    for (const Button& button : {Button{"left", 1.0, 1.0}, Button{"right", 1.05, 0.93}}) {
        SoundEntry entry{.keyName = button.name};
        for (int v = 1; v <= kVariations; ++v) {
            for (const bool isUp : {false, true}) {
                const std::string file =
                    button.name + "-" + std::to_string(v) + (isUp ? "-up.wav" : "-down.wav");
                // The suffix separates this stream from the noise stream that writePack seeds with
                // the plain path, so extra draws in clickClip do not shift the noise.
                Prng shape = Prng::forName(plan.folder + "/" + file + "#shape");
                plan.clips.push_back({file, clickClip(button, isUp, shape)});
                (isUp ? entry.up : entry.down).push_back(file);
            }
        }
        plan.sounds.push_back(std::move(entry));
    }
    return plan;
}

}  // namespace clatterly::synth
