/*
 * Renders typed text to a WAV file and returns an exit status, 0 on success and 1 on failure. The
 * pack is prepared in a scratch folder, the text becomes key events, and the renderer turns both
 * into samples with the user's settings. Each step runs only if the one before it succeeded, so
 * the output is not written unless rendering worked.
 */
#include "app/RenderCommand.h"

#include "base/Log.h"
#include "base/ScratchFolder.h"
#include "base/Uuid.h"
#include "engine/WavWriter.h"
#include "platform/linux/InputKeyTranslator.h"
#include "render/OfflineRenderer.h"
#include "settings/SettingsStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// The user's playback settings, read without touching the settings file.
OfflineRenderOptions userRenderOptions() {
    OfflineRenderOptions options;
    std::ifstream in(SettingsStore::defaultFile(), std::ios::binary);
    if (!in) {
        return options;
    }
    // With exceptions turned off, broken JSON yields a discarded value. That is no object, so a
    // damaged file gives the default options, as a missing one does.
    const auto settings = nlohmann::json::parse(in, nullptr, false);
    if (!settings.is_object()) {
        return options;
    }
    if (const auto it = settings.find("pitchVariation"); it != settings.end()) {
        options.pitchVariation = static_cast<float>(SettingsStore::coerceDouble(*it));
    }
    if (const auto it = settings.find("cutPreviousKeySound"); it != settings.end()) {
        options.cutPreviousKeySound = SettingsStore::coerceBool(*it);
    }
    return options;
}

// Characters, not bytes: UTF-8 continuation bytes do not count.
size_t characterCount(const std::string& text) {
    // Continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, C3 & C0 is C0 and counts,
    // while A9 & C0 is 80 and does not: one character.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

int runRenderCommand(const std::string& pack, const std::string& text, const std::string& output) {
    // The engine's start-up lines are noise here; errors and, with -v, the rest still show.
    if (characterCount(text) > maximumRenderTextLength) {
        std::fprintf(stderr, "clatterly: the text is longer than %zu characters\n",
                     maximumRenderTextLength);
        return 1;
    }
    const bool verbose = Log::isVerbose();
    Log::setSink([verbose](const LogLine& line) {
        if (verbose || line.level == LogLevel::Error) {
            std::fprintf(stderr, "%s [%s] %s\n", logLevelName(line.level),
                         logCategoryName(line.category), line.text.c_str());
        }
    });
    try {
        std::error_code error;
        // Declared before the renderer that works in it, so it is destroyed after the renderer.
        const ScratchFolder scratch(fs::temp_directory_path(), "clatterly-render-", error);
        if (error) {
            std::fprintf(stderr, "clatterly: cannot create a folder in '%s': %s\n",
                         fs::temp_directory_path().c_str(), error.message().c_str());
            return 1;
        }
        OfflineRenderer renderer(scratch.path(), inputKeyTranslator());
        const auto folder = renderer.preparePack(pack);
        if (!folder) {
            std::fprintf(stderr, "clatterly: cannot render with '%s': %s\n", pack.c_str(),
                         folder.error().c_str());
            return 1;
        }
        const auto events = typingEvents(text);
        // Text that yields no key events would leave nothing to render, so it is reported as an
        // error.
        if (events.empty()) {
            std::fprintf(stderr, "clatterly: the text has no key to type\n");
            return 1;
        }
        const auto rendered = renderer.render(*folder, events, userRenderOptions());
        if (!rendered) {
            std::fprintf(stderr, "clatterly: cannot render with '%s': %s\n", pack.c_str(),
                         rendered.error().c_str());
            return 1;
        }
        // An empty string means success; otherwise it is the message to show.
        const std::string failure = writeStereoWav(output, rendered->samples, rendered->sampleRate);
        if (!failure.empty()) {
            std::fprintf(stderr, "clatterly: %s\n", failure.c_str());
            return 1;
        }
        // The samples alternate left and right, so half their number is the count of frames: 96000
        // samples at 48000 Hz are 48000 frames, or 1.00 s.
        std::printf("Rendered %zu key events (%.2f s) to %s\n", events.size(),
                    double(rendered->samples.size() / 2) / rendered->sampleRate, output.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "clatterly: cannot render: %s\n", error.what());
        return 1;
    }
}

}  // namespace clatterly
