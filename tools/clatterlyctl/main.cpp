// clatterlyctl: drives a running Clatterly through its command pipe, and lists the
// installed soundpacks whose ids the pipe accepts.
//
//   clatterlyctl set-enabled on|off
//   clatterlyctl set-soundpack <id>
//   clatterlyctl list-soundpacks
//   clatterlyctl import <path>

#include "base/AppPaths.h"
#include "base/UniqueFd.h"
#include "base/Uuid.h"
#include "platform/linux/InputKeyTranslator.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/SoundpackArchiveImporter.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace clatterly;

namespace {

// How long to wait for a Clatterly that is starting up before giving up.
constexpr auto kListenerWait = std::chrono::seconds(2);

int usage() {
    std::cerr << "usage: clatterlyctl set-enabled on|off\n"
                 "       clatterlyctl set-soundpack <id>\n"
                 "       clatterlyctl list-soundpacks\n"
                 "       clatterlyctl import <pack.clatterly | pack-folder | mechvibes-pack>\n";
    return 2;
}

struct PackEntry {
    std::string id;
    std::string name;
    std::string category;
};

// The packs of one library folder: each subfolder whose config.json names an id and a name.
std::vector<PackEntry> scanFolder(const fs::path& folder) {
    std::vector<PackEntry> packs;
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) {
            entries.push_back(it->path());
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        std::ifstream in(entry / "config.json", std::ios::binary);
        if (!in) {
            continue;
        }
        const auto config = nlohmann::json::parse(in, nullptr, false);
        if (!config.is_object() || !config.contains("id") || !config["id"].is_string() ||
            !config.contains("metadata") || !config["metadata"].is_object()) {
            continue;
        }
        const auto id = Uuid::parse(config["id"].get<std::string>());
        const auto& metadata = config["metadata"];
        if (!id || !metadata.contains("name") || !metadata["name"].is_string()) {
            continue;
        }
        PackEntry pack{id->toString(), metadata["name"].get<std::string>(), "keyboard"};
        if (metadata.contains("category") && metadata["category"].is_string()) {
            pack.category = metadata["category"].get<std::string>();
        }
        packs.push_back(std::move(pack));
    }
    return packs;
}

int listSoundpacks() {
    // Custom packs first; a custom pack hides the built-in pack with the same id.
    std::vector<PackEntry> packs = scanFolder(AppPaths::supportDirectory() / "Soundpacks");
    std::set<std::string> customIds;
    for (const auto& pack : packs) {
        customIds.insert(pack.id);
    }
    for (auto& pack : scanFolder(AppPaths::resourceDirectory() / "Soundpacks")) {
        if (customIds.count(pack.id) == 0) {
            packs.push_back(std::move(pack));
        }
    }
    for (const auto& pack : packs) {
        std::cout << pack.id << '\t' << pack.category << '\t' << pack.name << '\n';
    }
    return 0;
}

// Opens the pipe for writing without ever blocking: a FIFO without a reader refuses a
// non-blocking writer (ENXIO), so that is retried until Clatterly listens or time runs out.
UniqueFd openPipe(const fs::path& pipe, std::string& problem) {
    const auto deadline = std::chrono::steady_clock::now() + kListenerWait;
    for (;;) {
        UniqueFd fd(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (fd) {
            struct stat info {};
            if (::fstat(fd.get(), &info) == 0 && S_ISFIFO(info.st_mode)) {
                return fd;
            }
            problem = pipe.string() + " is not Clatterly's command pipe";
            return {};
        }
        const int error = errno;
        if (error != ENXIO && error != ENOENT && error != EINTR) {
            problem = "cannot open " + pipe.string() + ": " + std::strerror(error);
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            problem = "Clatterly is not running (nobody listens on " + pipe.string() + ")";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int sendCommand(const std::string& command) {
    const fs::path pipe = AppPaths::supportDirectory() / "clatterly.pipe";
    std::string problem;
    UniqueFd fd = openPipe(pipe, problem);
    if (!fd) {
        std::cerr << "clatterlyctl: " << problem << '\n';
        return 1;
    }
    const std::string text = command + "\n";
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + kListenerWait;
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        const int error = errno;
        // Clatterly closes its end for a moment after each command; a writer that opened in
        // that moment finds no reader. Nothing of the command arrived, so open again.
        if (error == EPIPE && written == 0 && std::chrono::steady_clock::now() < deadline) {
            fd = openPipe(pipe, problem);
            if (!fd) {
                std::cerr << "clatterlyctl: " << problem << '\n';
                return 1;
            }
            continue;
        }
        if ((error == EAGAIN || error == EINTR) && std::chrono::steady_clock::now() < deadline) {
            pollfd waitFd{fd.get(), POLLOUT, 0};
            ::poll(&waitFd, 1, 100);
            continue;
        }
        std::cerr << "clatterlyctl: could not send the command: "
                  << (error == EAGAIN ? "Clatterly is not reading" : std::strerror(error)) << '\n';
        return 1;
    }
    return 0;
}

// Installs a pack into the user's soundpack folder on the spot, converting a Mechvibes pack
// first; a running Clatterly lists it from then on.
int importPack(const std::string& argument) {
    std::error_code error;
    fs::path source = fs::absolute(argument, error);
    if (error || !fs::exists(source, error)) {
        std::cerr << "clatterlyctl: '" << argument << "' does not exist\n";
        return 1;
    }
    const SoundpackLocations locations = SoundpackLocations::current();
    MechvibesConversion conversion;
    Result<Soundpack, SoundpackError> result = SoundpackError{};
    if (isMechvibesSource(source)) {
        result = importMechvibesPack(source, locations, inputKeyTranslator(), &conversion);
        for (const std::string& problem : conversion.problems) {
            std::cerr << "clatterlyctl: " << argument << ": " << problem << '\n';
        }
        if (!conversion.skippedCodes.empty()) {
            std::cerr << "clatterlyctl: " << argument << ": key codes without a key here:";
            for (const int64_t code : conversion.skippedCodes) {
                std::cerr << ' ' << code;
            }
            std::cerr << '\n';
        }
    } else {
        // A Clatterly pack folder is copied, an archive unpacked.
        if (fs::is_directory(source, error)) {
            source = source.string() + "/";
        }
        result = importSoundpackArchive(source, locations);
    }
    if (!result) {
        std::cerr << "clatterlyctl: cannot import '" << argument << "': " << result.error().message
                  << '\n';
        return 1;
    }
    std::cout << "Imported " << result->name << " (" << result->id.toString()
              << "); select it with: clatterlyctl set-soundpack " << result->id.toString() << '\n';
    return 0;
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away mid-write must give an error message, not kill us.
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    const std::string& command = args[0];
    if (command == "list-soundpacks" && args.size() == 1) {
        return listSoundpacks();
    }
    if (command == "import" && args.size() == 2) {
        return importPack(args[1]);
    }
    if (command == "set-enabled" && args.size() == 2) {
        static const std::set<std::string> words = {"true",  "1", "yes", "on",
                                                    "false", "0", "no",  "off"};
        const std::string value = lowerAscii(args[1]);
        if (words.count(value) == 0) {
            std::cerr << "clatterlyctl: '" << args[1] << "' is not one of on, off, true, false, "
                      << "yes, no, 1, 0\n";
            return 2;
        }
        return sendCommand("set-enabled " + value);
    }
    if (command == "set-soundpack" && args.size() == 2) {
        const auto id = Uuid::parse(args[1]);
        if (!id) {
            std::cerr << "clatterlyctl: '" << args[1]
                      << "' is not a soundpack id (see clatterlyctl list-soundpacks)\n";
            return 2;
        }
        return sendCommand("set-soundpack " + id->toString());
    }
    return usage();
}
