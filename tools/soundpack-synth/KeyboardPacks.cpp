/*
 * Plans two keyboard soundpacks: which clips they contain, how those are built up from short
 * filtered layers, and which keys play them. A board describes the character of a switch and a key
 * group how a key's size alters it; keyboardPack combines the two for each variation, once for the
 * press and once for the release. No audio is computed here, as the result is a plan made of
 * numbers. The random spread comes from a generator seeded with the clip's name, so the order in
 * which clips are planned does not affect their sound.
 */
#include <string>
#include <vector>

#include "Packs.h"

namespace clatterly::synth {

namespace {

using Kind = FilterSpec::Kind;

// The default q of 0.707 gives the flattest pass band, without a bump at the corner. bandPass has
// no default because its width is part of the sound and differs from layer to layer.
FilterSpec lowPass(double f, double q = 0.707) {
    return {Kind::LowPass, f, q};
}
FilterSpec highPass(double f, double q = 0.707) {
    return {Kind::HighPass, f, q};
}
FilterSpec bandPass(double f, double q) {
    return {Kind::BandPass, f, q};
}

// One hit of the switch stem against its housing: the bottom-out when a key goes down, the
// top-out when it springs back.
struct Strike {
    // Times are in seconds and frequencies in Hz. They describe a key of normal size; addStrike
    // scales some of them by the key group and spreads them a little at random.
    double contactLevel;  // broadband tick of the hard contact
    double contactHighpass;
    double contactDecay;
    double clackFrequency;  // the keycap's hollow mid resonance
    double clackQ;
    double clackDecay;
    double clackLevel;
    double bodyFrequency;  // the thock: plate and case, low and damped
    double bodyQ;
    double bodyDecay;
    double bodyLevel;
    double ringQ;  // how long the body keeps ringing after the hit
    double ringLevel;
    // A multiple of the body frequency, so this mode moves along when a larger key lowers the
    // body: 330 Hz times 2.9 is 957 Hz.
    double caseRatio;  // a second, higher case mode
    double caseLevel;
    double rimDelay;  // the keycap's rim landing a moment after the stem
    double rimFrequency;
    double rimLevel;
    double tailFrequency;  // the case and desk carrying the hit on for a moment
    double tailDecay;
    double tailLevel;
};

// The click jacket of a clicky switch snapping past its bump.
struct Leaf {
    double frequency;
    double level;
    double gap;  // seconds from the click to the bottom-out on the way down
};

struct Board {
    std::string folder;
    std::string id;
    std::string name;
    Strike bottom;
    Strike top;
    // When false, the leaf below is never read and the strike starts right at the beginning of the
    // clip.
    bool clicky = false;
    Leaf leaf{};
    double lowPassHz;
    double upPeakDb;  // releases are quieter than presses
};

// Keys that share a size and place on the board, and so a sound.
struct KeyGroup {
    std::string name;
    // How many different clips a key has for each direction, so that repeated strokes need not
    // sound identical.
    int variations = 4;
    double pitch = 1.0;  // scales the body and keycap frequencies
    double decay = 1.0;  // scales the body decay
    int rattles = 0;     // stabiliser wire knocks after the hit
    double rattleLevel = 0.0;
    // The longest a clip may last. Larger keys get more time because their body decays more
    // slowly.
    double downSeconds = 0.13;
    double upSeconds = 0.09;
    std::vector<std::string> keys;
};

// The navigation cluster sits level with the number row and the arrows with the bottom row,
// so they share those rows' sounds. The numeric keypad takes "default".
std::vector<KeyGroup> keyGroups() {
    // What a group leaves out keeps its default, which makes the home row the reference with pitch
    // and decay at 1. The names are more than labels: they go into the file names and through
    // these into the random seeds, so renaming a group changes its sound, and keyboardPack looks
    // for "home-row" by name. The variations add up to 31, which makes 62 clips a board.
    return {
        {.name = "number-row",
         .pitch = 1.08,
         .decay = 0.95,
         .keys = {"`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "home", "end",
                  "pageUp", "pageDown", "delete"}},
        {.name = "top-row",
         .pitch = 1.03,
         .keys = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "\\"}},
        {.name = "home-row", .keys = {"a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'"}},
        {.name = "bottom-row",
         .pitch = 0.96,
         .decay = 1.05,
         .keys = {"z", "x", "c", "v", "b", "n", "m", ",", ".", "/", "arrowLeft", "arrowRight",
                  "arrowUp", "arrowDown"}},
        {.name = "space",
         .variations = 3,
         .pitch = 0.62,
         .decay = 1.5,
         .rattles = 2,
         .rattleLevel = 0.3,
         .downSeconds = 0.2,
         .upSeconds = 0.14,
         .keys = {"space"}},
        {.name = "enter",
         .variations = 2,
         .pitch = 0.78,
         .decay = 1.3,
         .rattles = 1,
         .rattleLevel = 0.22,
         .downSeconds = 0.17,
         .upSeconds = 0.12,
         .keys = {"enter", "numpadEnter"}},
        {.name = "backspace",
         .variations = 2,
         .pitch = 0.82,
         .decay = 1.25,
         .rattles = 1,
         .rattleLevel = 0.2,
         .downSeconds = 0.17,
         .upSeconds = 0.12,
         .keys = {"backspace"}},
        {.name = "tab",
         .variations = 2,
         .pitch = 0.9,
         .decay = 1.15,
         .downSeconds = 0.15,
         .upSeconds = 0.1,
         .keys = {"tab"}},
        {.name = "modifier",
         .variations = 3,
         .pitch = 0.92,
         .decay = 1.1,
         .downSeconds = 0.15,
         .upSeconds = 0.1,
         .keys = {"capsLock", "shiftLeft", "shiftRight", "ctrlLeft", "ctrlRight", "altLeft",
                  "altRight", "metaLeft", "metaRight", "fn"}},
        {.name = "function",
         .variations = 3,
         .pitch = 1.15,
         .decay = 0.9,
         .downSeconds = 0.12,
         .keys = {"esc", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11",
                  "f12"}},
    };
}

// Adds one hit, starting at the given second, as seven layers plus two for each rattle. The braces
// evaluate their values from top to bottom, so the random draws have a fixed order; adding,
// removing or moving a draw changes those after it in the same clip.
void addStrike(std::vector<Layer>& layers, const Strike& s, const KeyGroup& group, double at,
               Prng& prng) {
    // Drawn once for the whole hit, so that clack, body and tail shift together like one object.
    // For the space bar on a 330 Hz body this gives about 205 Hz before the random spread.
    const double pitch = group.pitch * prng.vary(1.0, 0.04);
    const double body = s.bodyFrequency * pitch;
    // Shared by the body and the ring, which sit at the same frequency and would drift apart with
    // separate glides.
    const double glide = prng.between(0.06, 0.14);

    // The hard tick. It does not follow the group's pitch, so a space bar and a letter key make
    // the same kind of contact.
    layers.push_back({.start = at,
                      .attack = 5e-5,
                      .decay = prng.vary(s.contactDecay, 0.2),
                      .level = prng.vary(s.contactLevel, 0.15),
                      .filters = {highPass(prng.vary(s.contactHighpass, 0.1)), lowPass(14000)}});
    // The keycap follows the pitch, yet its decay is not stretched by the group: only body, ring
    // and tail last longer on big keys.
    layers.push_back({.start = at,
                      .attack = 2e-4,
                      .decay = prng.vary(s.clackDecay, 0.15),
                      .level = prng.vary(s.clackLevel, 0.15),
                      .filters = {bandPass(prng.vary(s.clackFrequency * pitch, 0.08), s.clackQ)}});
    // Starts 0.3 ms late and rises more slowly than the tick, so the hit begins sharp and then
    // fills out. The low-pass at 2.5 times the body, 825 Hz for 330 Hz, keeps this layer out of
    // the clack's range.
    layers.push_back({.start = at + 3e-4,
                      .attack = 8e-4,
                      .decay = prng.vary(s.bodyDecay * group.decay, 0.12),
                      .level = prng.vary(s.bodyLevel, 0.1),
                      .glide = glide,
                      .glideTime = 0.012,
                      .filters = {bandPass(body, s.bodyQ), lowPass(body * 2.5)}});
    // Only a 1 ms burst; the length of the ring comes from the narrow filter, which goes on
    // sounding after its input has faded. The group's decay therefore scales the q here: 7 becomes
    // 10.5 for the space bar.
    layers.push_back({.start = at,
                      .attack = 1e-4,
                      .decay = 1e-3,
                      .level = prng.vary(s.ringLevel, 0.15),
                      .glide = glide,
                      .glideTime = 0.012,
                      .filters = {bandPass(body, s.ringQ * group.decay)}});
    layers.push_back({.start = at,
                      .attack = 1e-4,
                      .decay = 8e-4,
                      .level = prng.vary(s.caseLevel, 0.2),
                      .filters = {bandPass(body * prng.vary(s.caseRatio, 0.05), 9.0)}});
    // Set off by its own varied delay, so the rim is heard as a second, smaller contact. Like the
    // tick, it ignores the group's pitch.
    layers.push_back({.start = at + prng.vary(s.rimDelay, 0.3),
                      .attack = 5e-5,
                      .decay = 6e-4,
                      .level = prng.vary(s.rimLevel, 0.25),
                      .filters = {bandPass(prng.vary(s.rimFrequency, 0.1), 2.5)}});

    // Quiet and wide, but by far the longest layer: 0.024 s on the cedar board, 0.036 s for its
    // space bar.
    layers.push_back({.start = at,
                      .attack = 1e-3,
                      .decay = prng.vary(s.tailDecay * group.decay, 0.15),
                      .level = prng.vary(s.tailLevel, 0.15),
                      .filters = {bandPass(s.tailFrequency * pitch, 0.9)}});

    // A long key rocks on its stabiliser wire: a few small knocks follow the main hit.
    double knockAt = at;
    double knockLevel = group.rattleLevel;
    for (int i = 0; i < group.rattles; ++i) {
        // The gaps add up, so a second knock comes 8 to 16 ms after the main hit. With no rattles
        // the loop does not run.
        knockAt += prng.between(0.004, 0.008);
        layers.push_back({.start = knockAt,
                          .attack = 1e-4,
                          .decay = prng.vary(7e-4, 0.2),
                          .level = knockLevel,
                          .filters = {bandPass(prng.between(1900, 3200), 3.0)}});
        // The duller half of the same knock: it starts together with the click above but is tuned
        // from the body, so it fits the size of the key.
        layers.push_back({.start = knockAt,
                          .attack = 3e-4,
                          .decay = 2.5e-3,
                          .level = knockLevel * 0.8,
                          .filters = {bandPass(body * prng.vary(1.4, 0.1), 3.0)}});
        // Later knocks fade: the space bar's start at 0.3 and go on to 0.165.
        knockLevel *= 0.55;
    }
}

// Adds the click as four layers at or within 0.1 ms of the clip's start. There is no start time to
// pass, so a caller that wants the strike after the click has to delay the strike.
void addLeaf(std::vector<Layer>& layers, const Leaf& leaf, double levelScale, double pitch,
             Prng& prng) {
    // One draw serves the three tuned layers, which keeps their intervals: around 4200 Hz the
    // upper one lies near 6090 Hz and the lower one at 2604 Hz.
    const double f = prng.vary(leaf.frequency * pitch, 0.05);
    const double level = leaf.level * levelScale;
    layers.push_back({.start = 0.0,
                      .attack = 3e-5,
                      .decay = prng.vary(2e-4, 0.2),
                      .level = level * 0.8,
                      .filters = {highPass(3000), lowPass(16000)}});
    layers.push_back({.start = 0.0,
                      .attack = 5e-5,
                      .decay = prng.vary(5e-4, 0.2),
                      .level = level,
                      .filters = {bandPass(f, 6.0)}});
    layers.push_back({.start = 1e-4,
                      .attack = 5e-5,
                      .decay = prng.vary(4e-4, 0.2),
                      .level = level * 0.55,
                      .filters = {bandPass(f * prng.vary(1.45, 0.04), 9.0)}});
    layers.push_back({.start = 0.0,
                      .attack = 1e-4,
                      .decay = prng.vary(8e-4, 0.2),
                      .level = level * 0.45,
                      .filters = {bandPass(f * 0.62, 4.0)}});
}

// Builds the recipe of one clip. Both directions work alike, with a click first on a clicky board
// and then the strike, but they take different halves of the board and different loudness.
ClipSpec keyClip(const Board& board, const KeyGroup& group, bool isUp, Prng& prng) {
    ClipSpec spec;
    spec.master = {highPass(45.0), lowPass(board.lowPassHz)};
    spec.maxSeconds = isUp ? group.upSeconds : group.downSeconds;
    if (isUp) {
        // For a board at -11 dB a release peaks between -12 and -10 dB, while presses lie between
        // -3.6 and -3 dB. Even the loudest release thus stays 6.4 dB below the softest press.
        spec.peakDb = board.upPeakDb + prng.between(-1.0, 1.0);
        double at = 0.0;
        if (board.clicky) {
            // The jacket snaps back over the bump just before the stem tops out.
            addLeaf(spec.layers, board.leaf, 0.8, group.pitch * 1.08, prng);
            at = prng.between(0.0035, 0.005);
        }
        // Works on a copy, since the group is shared with the other clips. A key coming up rattles
        // less: the space bar's 0.3 becomes 0.21.
        KeyGroup release = group;
        release.rattleLevel *= 0.7;
        addStrike(spec.layers, board.top, release, at, prng);
    } else {
        spec.peakDb = prng.between(-3.6, -3.0);
        double at = 0.0;
        if (board.clicky) {
            addLeaf(spec.layers, board.leaf, 1.0, group.pitch, prng);
            // The strike waits for the click by the board's gap, 8 ms on the sparrow board, give
            // or take the random spread.
            at = prng.vary(board.leaf.gap, 0.2);
        }
        addStrike(spec.layers, board.bottom, group, at, prng);
    }
    return spec;
}

// Gives names such as "space-1-down.wav". They must be unique within a pack, because they identify
// the clip in the sound lists and seed its generator.
std::string clipName(const KeyGroup& group, int variation, bool isUp) {
    return group.name + "-" + std::to_string(variation) + (isUp ? "-up.wav" : "-down.wav");
}

// Goes through the groups once, planning the clips and noting for each key which files it plays.
// The keys are held back in a separate list because the fallback, which is to stand first, is only
// known once the home row has been reached.
PackPlan keyboardPack(const Board& board) {
    PackPlan plan{
        .folder = board.folder, .id = board.id, .name = board.name, .category = "keyboard"};
    std::vector<SoundEntry> entries;
    SoundEntry fallback{.keyName = "default"};
    for (const KeyGroup& group : keyGroups()) {
        std::vector<std::string> down;
        std::vector<std::string> up;
        for (int v = 1; v <= group.variations; ++v) {
            for (const bool isUp : {false, true}) {
                const std::string file = clipName(group, v, isUp);
                // Each clip has a generator of its own, seeded for example with
                // "cedar-thock/space-1-down.wav#shape". Adding a group or another variation
                // therefore leaves the existing clips as they were, and the same key differs
                // between boards.
                Prng shape = Prng::forName(board.folder + "/" + file + "#shape");
                plan.clips.push_back({file, keyClip(board, group, isUp, shape)});
                (isUp ? up : down).push_back(file);
            }
        }
        // The keys of a group share files instead of having their own: enter and numpadEnter both
        // list the same two presses and two releases.
        for (const std::string& key : group.keys) {
            entries.push_back({key, down, up});
        }
        // Keys without a list of their own (the numeric keypad, keys of national layouts)
        // sound like the home row.
        if (group.name == "home-row") {
            // Copied and not moved, although the home row's keys already have their own copies by
            // now; the entries are independent lists.
            fallback.down = down;
            fallback.up = up;
        }
    }
    plan.sounds.push_back(std::move(fallback));
    for (SoundEntry& entry : entries) {
        plan.sounds.push_back(std::move(entry));
    }
    return plan;
}

}  // namespace

// A deep, muted board without a click. The strike at the top is higher and shorter than the one at
// the bottom, with a body of 480 Hz against 330 and a decay of 3.5 ms against 6, so a release
// sounds lighter than a press. The 8000 Hz low-pass darkens the whole clip.
PackPlan cedarThockPack() {
    Board board{
        .folder = "cedar-thock",
        .id = "660A340B-17F5-408C-A509-CDBCB67F7E55",
        .name = "Cedar Thock",
        .bottom = {.contactLevel = 1.0,
                   .contactHighpass = 1200,
                   .contactDecay = 5e-4,
                   .clackFrequency = 1150,
                   .clackQ = 1.5,
                   .clackDecay = 4e-3,
                   .clackLevel = 1.0,
                   .bodyFrequency = 330,
                   .bodyQ = 2.0,
                   .bodyDecay = 6e-3,
                   .bodyLevel = 1.0,
                   .ringQ = 7,
                   .ringLevel = 0.4,
                   .caseRatio = 2.9,
                   .caseLevel = 0.3,
                   .rimDelay = 1.8e-3,
                   .rimFrequency = 2600,
                   .rimLevel = 0.35,
                   .tailFrequency = 700,
                   .tailDecay = 0.024,
                   .tailLevel = 0.14},
        .top = {.contactLevel = 0.9,
                .contactHighpass = 2000,
                .contactDecay = 3e-4,
                .clackFrequency = 2100,
                .clackQ = 1.8,
                .clackDecay = 2.2e-3,
                .clackLevel = 0.8,
                .bodyFrequency = 480,
                .bodyQ = 2.5,
                .bodyDecay = 3.5e-3,
                .bodyLevel = 0.6,
                .ringQ = 6,
                .ringLevel = 0.2,
                .caseRatio = 2.3,
                .caseLevel = 0.25,
                .rimDelay = 1.2e-3,
                .rimFrequency = 3200,
                .rimLevel = 0.25,
                .tailFrequency = 1100,
                .tailDecay = 0.014,
                .tailLevel = 0.1},
        .clicky = false,
        .lowPassHz = 8000,
        .upPeakDb = -11.0,
    };
    return keyboardPack(board);
}

// A bright board on which the click leads: its level of 0.9 is above any layer of the strikes, and
// the body is held down to 0.4 and 0.3. The leaf is used because clicky is set, and the low-pass
// at 14000 Hz leaves room for its upper partial near 6 kHz.
PackPlan sparrowClickyPack() {
    Board board{
        .folder = "sparrow-clicky",
        .id = "D2162092-4BAF-4A86-B970-5974A844B2C4",
        .name = "Sparrow Clicky",
        .bottom = {.contactLevel = 0.6,
                   .contactHighpass = 2000,
                   .contactDecay = 3e-4,
                   .clackFrequency = 2400,
                   .clackQ = 2.2,
                   .clackDecay = 2.2e-3,
                   .clackLevel = 0.8,
                   .bodyFrequency = 620,
                   .bodyQ = 2.0,
                   .bodyDecay = 4e-3,
                   .bodyLevel = 0.4,
                   .ringQ = 8,
                   .ringLevel = 0.2,
                   .caseRatio = 5.3,
                   .caseLevel = 0.25,
                   .rimDelay = 1.5e-3,
                   .rimFrequency = 3300,
                   .rimLevel = 0.25,
                   .tailFrequency = 2000,
                   .tailDecay = 0.02,
                   .tailLevel = 0.13},
        .top = {.contactLevel = 0.5,
                .contactHighpass = 2800,
                .contactDecay = 2.5e-4,
                .clackFrequency = 2900,
                .clackQ = 2.0,
                .clackDecay = 1.5e-3,
                .clackLevel = 0.6,
                .bodyFrequency = 780,
                .bodyQ = 2.0,
                .bodyDecay = 3e-3,
                .bodyLevel = 0.3,
                .ringQ = 6,
                .ringLevel = 0.15,
                .caseRatio = 4.1,
                .caseLevel = 0.2,
                .rimDelay = 1.0e-3,
                .rimFrequency = 3800,
                .rimLevel = 0.15,
                .tailFrequency = 2400,
                .tailDecay = 0.012,
                .tailLevel = 0.1},
        .clicky = true,
        .leaf = {.frequency = 4200, .level = 0.9, .gap = 0.008},
        .lowPassHz = 14000,
        .upPeakDb = -9.5,
    };
    return keyboardPack(board);
}

}  // namespace clatterly::synth
