/*
 * Runs the real program inside a desktop session and offers helpers for checking its menus and
 * screenshots. The constructor builds one scratch folder and one environment, which the program
 * and each status query then share, so both see the same settings. Nothing runs until start() is
 * called; after that, tests poll output, status, settings or the tray item, and destruction ends
 * the process if there is one. The free functions at the end hold no state and work without a
 * running program.
 */
#include "DesktopClatterly.h"

#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "ui/AppLanguage.h"
#include "ui/LocalizedText.h"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace clatterly::test {

namespace fs = std::filesystem;

DesktopClatterly::DesktopClatterly(const UserSession& session,
                                   std::map<std::string, std::string> desktop, std::string language)
    : session_(session), environment_(std::move(desktop)) {
    // Numbers the folders across the whole test process, so two instances sharing a session's
    // scratch folder get clatterly-1 and clatterly-2 and never each other's settings.
    static int next = 0;
    folder_ = session.scratchDir() / ("clatterly-" + std::to_string(++next));
    fs::create_directories(folder_ / "input");
    // Keeps the PulseAudio client library from launching a server by itself when it finds none,
    // which would undo the silent setup.
    writeFile(folder_ / "pulse-client.conf", "autospawn = no\n");
    session.handOver(folder_);
    environment_["LANGUAGE"] = language;
    // Its own settings and packs, so a test sees a first start.
    environment_["XDG_CONFIG_HOME"] = (folder_ / "config").string();
    environment_["XDG_DATA_HOME"] = (folder_ / "data").string();
    environment_["CLATTERLY_TEST_INPUT_DIR"] = (folder_ / "input").string();
    // Nothing here creates this socket, so connecting to it fails. PipeWire is likewise pointed at
    // a folder without a socket, so it can't reach the session's real sound either.
    environment_["PULSE_SERVER"] = "unix:" + (folder_ / "no-sound-server").string();
    environment_["PULSE_CLIENTCONFIG"] = (folder_ / "pulse-client.conf").string();
    environment_["PIPEWIRE_RUNTIME_DIR"] = folder_.string();
}

DesktopClatterly::~DesktopClatterly() {
    if (process_) {
        endProcess(*process_);
    }
}

std::string DesktopClatterly::unreachable() const {
    // Run as the session's user, because the result depends on that user's rights to every folder
    // on the path, not on those of the test process.
    const auto result = session_.run({"/usr/bin/test", "-x", CLATTERLY_BINARY});
    if (result.status == 0) {
        return {};
    }
    return std::string("the test user '") + session_.user().name + "' cannot run " +
           CLATTERLY_BINARY + " (a build folder inside a private home?)";
}

bool DesktopClatterly::start() {
    process_ = session_.start({CLATTERLY_BINARY, "--input", "evdev"}, environment_);
    // An early exit also ends the wait, so a crash doesn't cost the full 60 seconds. The second
    // running() then tells the two endings apart: a program that printed the line and died still
    // counts as failed.
    return waitFor(
               [&] {
                   return process_->output().find("[PIPE] Listener started") != std::string::npos ||
                          !running();
               },
               60) &&
           running();
}

bool DesktopClatterly::running() {
    // A zero timeout makes this a poll that doesn't block; before start() there is no process and
    // the answer is false.
    return process_ && !process_->wait(std::chrono::milliseconds(0));
}

std::string DesktopClatterly::log() {
    return process_ ? process_->output() + process_->errors() : std::string();
}

std::string DesktopClatterly::status() const {
    return session_.run({CLATTERLYCTL_BINARY, "status"}, environment_).output;
}

bool DesktopClatterly::waitForStatus(const std::string& text, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Asks before looking at the clock, so even a wait of 0 seconds makes one query. Each round
    // starts a new process, so the wait can overrun by the length of one query and one pause.
    while (status().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

nlohmann::json DesktopClatterly::settings() const {
    const fs::path file = folder_ / "config" / "Clatterly" / "settings.json";
    std::error_code error;
    if (!fs::exists(file, error)) {
        return nlohmann::json::object();
    }
    // Parsing with exceptions off turns a file caught half written into a discarded value,
    // returned as an empty object, so callers can simply poll again.
    auto parsed = nlohmann::json::parse(readFile(file), nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::object() : parsed;
}

std::optional<StatusNotifierItemAddress> DesktopClatterly::waitForItem(StatusNotifierClient& host,
                                                                       double seconds) {
    std::optional<StatusNotifierItemAddress> item;
    waitFor(
        [&] {
            // Matched by process id, so another program's item on the same bus isn't taken for
            // this one. After a timeout the last answer, an empty one, is returned.
            item = process_ ? host.itemOf(process_->pid()) : std::nullopt;
            return item.has_value();
        },
        seconds);
    return item;
}

// An unknown language falls back to English, while an unknown key gives an empty string. The
// language's enum value is the index into the translations, so both must keep the same order.
QString menuText(const char* key, const std::string& language) {
    const auto chosen = appLanguageFromRawValue(language).value_or(AppLanguage::english);
    for (size_t i = 0; i < localizedTextCount; ++i) {
        const auto textKey = static_cast<TextKey>(i);
        if (textKeyName(textKey) == key) {
            const std::string_view text = translations(textKey)[static_cast<size_t>(chosen)];
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
    }
    return {};
}

// One pass that moves on in `wanted` at each match. For labels A, X, B and wanted A, B, `at` goes
// 1, 1, 2 and the result is true; for wanted B, A it stops at 1 and the result is false. An empty
// `wanted` is always in order.
bool inOrder(const QStringList& labels, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& label : labels) {
        if (at < wanted.size() && label == wanted[at]) {
            ++at;
        }
    }
    return at == wanted.size();
}

fs::path screenshotPath(const std::string& name) {
    const char* kept = std::getenv("CLATTERLY_SCREENSHOT_DIR");
    const fs::path folder = kept != nullptr && kept[0] != '\0'
                                ? fs::path(kept)
                                : fs::temp_directory_path() / "clatterly-wayland-shots";
    fs::create_directories(folder);
    return folder / (name + ".png");
}

bool keepScreenshot(const fs::path& png) {
    std::ifstream in(png, std::ios::binary);
    char magic[8] = {};
    in.read(magic, sizeof magic);
    // A PNG starts with a non-text byte followed by the letters PNG, hence the offset of 1. A
    // missing file, or one shorter than 8 bytes, fails the count.
    const bool isPng = in.gcount() == 8 && std::string(magic + 1, 3) == "PNG";
    const char* kept = std::getenv("CLATTERLY_SCREENSHOT_DIR");
    if (kept == nullptr || kept[0] == '\0') {
        std::error_code error;
        fs::remove(png, error);
    }
    return isPng;
}

}  // namespace clatterly::test
