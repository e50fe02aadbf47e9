// Generates Clatterly's built-in soundpacks: every sound is synthesised from filtered noise
// with a fixed seed, so the output is the same on every run.
//
//   soundpack-synth [output-folder]     (default: Resources/Soundpacks)

#include <filesystem>
#include <iostream>
#include <string_view>

#include "Packs.h"

int main(int argc, char** argv) {
    using namespace clatterly::synth;
    if (argc > 2 || (argc == 2 && (std::string_view(argv[1]) == "-h" ||
                                   std::string_view(argv[1]) == "--help"))) {
        std::cerr << "usage: soundpack-synth [output-folder]   (default Resources/Soundpacks)\n";
        return argc > 2 ? 2 : 0;
    }
    const std::filesystem::path root = argc == 2 ? argv[1] : "Resources/Soundpacks";

    for (const PackPlan& plan : {cedarThockPack(), sparrowClickyPack(), pebbleMousePack()}) {
        if (!writePack(plan, root)) {
            return 1;
        }
        std::cout << (root / plan.folder).string() << ": " << plan.name << " (" << plan.id << "), "
                  << plan.clips.size() << " sounds\n";
    }
    return 0;
}
