// clatterlyctl: drives the running Clatterly of this user through its instance channel
// and lists the installed soundpacks whose ids it accepts.
//
//   clatterlyctl set-enabled on|off
//   clatterlyctl set-soundpack <id>
//   clatterlyctl list-soundpacks
//   clatterlyctl status
//   clatterlyctl import <path>
//   clatterlyctl quit
//   clatterlyctl grant-access [--revoke]
//   clatterlyctl doctor

#include "Doctor.h"

#include "base/AppPaths.h"
#include "base/Uuid.h"
#include "control/InstanceChannel.h"
#include "platform/linux/InputKeyTranslator.h"
#include "platform/linux/session/InputAccessGrant.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/SoundpackArchiveImporter.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace clatterly;

namespace {

// Selecting a large soundpack loads all its sounds before Clatterly answers.
constexpr auto kReplyTimeout = std::chrono::seconds(30);

// Exit status of "status" when no Clatterly runs, as service managers use it.
constexpr int kNotRunning = 3;

// Goes to standard output when help is asked for and to standard error after a usage error. The
// commands and exit statuses in it are written by hand and have to follow main().
const char* const kUsage =
    "Usage: clatterlyctl COMMAND\n"
    "Controls the Clatterly that runs for this user.\n"
    "\n"
    "Commands:\n"
    "  set-enabled on|off    switch all sounds on or off (also true/false, yes/no, 1/0)\n"
    "  set-soundpack ID      make the installed soundpack with this id current\n"
    "                        (a mouse pack becomes the mouse soundpack)\n"
    "  list-soundpacks       list the installed soundpacks: id, category, name\n"
    "  status                show whether Clatterly runs and what it uses\n"
    "  import PATH           install a soundpack: a .clatterly archive, a pack folder, or a\n"
    "                        Mechvibes pack (folder or .zip), which is converted first; a\n"
    "                        running Clatterly also makes it current\n"
    "  quit                  end the running Clatterly\n"
    "  grant-access          let the user at this computer's screen read keyboards and mice\n"
    "                        at once, without logging out (asks for an administrator's\n"
    "                        password through pkexec); --revoke takes it back\n"
    "  doctor                say what this session gives Clatterly and what keeps keys\n"
    "                        silent, for a bug report\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 when the command was applied, 1 when it was not (the reason is printed),\n"
    "2 for a usage error, 3 when status finds no running Clatterly; doctor exits with 1\n"
    "when something keeps keys silent.\n";

// Returns the status for a usage error, so main() can end with "return usage()".
int usage() {
    std::cerr << kUsage;
    return 2;
}

// The id is the text that Uuid::toString() gives and not the spelling in config.json, so ids can
// be compared as plain strings. The category is "keyboard" when the pack names none.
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
    // The error code overloads keep a missing or unreadable folder from throwing: the loop then
    // does not run and the list stays empty. If a later step fails, the entries found so far are
    // kept.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) {
            entries.push_back(it->path());
        }
    }
    // Directory iteration has no defined order; sorting by path makes the listing the same on each
    // run.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        std::ifstream in(entry / "config.json", std::ios::binary);
        if (!in) {
            continue;
        }
        // With exceptions off, malformed JSON gives a discarded value, which fails the is_object()
        // test below, so one broken pack does not hide the others.
        const auto config = nlohmann::json::parse(in, nullptr, false);
        if (!config.is_object() || !config.contains("id") || !config["id"].is_string() ||
            !config.contains("metadata") || !config["metadata"].is_object()) {
            continue;
        }
        const auto id = Uuid::parse(config["id"].get<std::string>());
        const auto& metadata = config["metadata"];
        // An id that does not parse as a UUID drops the pack from the list, and set-soundpack then
        // refuses it too, as it looks in the same list.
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

std::vector<PackEntry> installedSoundpacks() {
    // Custom packs first; a custom pack hides the built-in pack with the same id.
    std::vector<PackEntry> packs = scanFolder(AppPaths::supportDirectory() / "Soundpacks");
    // Holds the ids of custom packs only. It hides built-in packs but does not remove duplicates
    // inside either folder.
    std::set<std::string> customIds;
    for (const auto& pack : packs) {
        customIds.insert(pack.id);
    }
    for (auto& pack : scanFolder(AppPaths::resourceDirectory() / "Soundpacks")) {
        if (customIds.count(pack.id) == 0) {
            packs.push_back(std::move(pack));
        }
    }
    return packs;
}

// One pack per line with tabs between the fields, and the name last because it is free text that
// may contain spaces. With no packs it prints nothing and still succeeds.
int listSoundpacks() {
    for (const auto& pack : installedSoundpacks()) {
        std::cout << pack.id << '\t' << pack.category << '\t' << pack.name << '\n';
    }
    return 0;
}

// Every request of this file goes through here and so shares one timeout and one runtime folder.
// Callers look at the reply's status first, since the message carries an answer only when it is
// Answered.
InstanceChannel::Reply ask(const nlohmann::json& request) {
    return InstanceChannel::request(request, kReplyTimeout, AppPaths::runtimeDirectory());
}

// Hands one command to Clatterly, which runs it as if it came through the command pipe and
// answers once it was applied or refused. Succeeds only for a command that was applied.
int sendCommand(const std::string& command) {
    const auto reply = ask({{"request", "command"}, {"text", command}});
    switch (reply.status) {
        case InstanceChannel::Reply::Status::Answered:
            if (reply.message["ok"].get<bool>()) {
                return 0;
            }
            std::cerr << "clatterlyctl: " << reply.message.value("message", "refused") << '\n';
            return 1;
        case InstanceChannel::Reply::Status::NotRunning:
            std::cerr << "clatterlyctl: Clatterly is not running\n";
            return 1;
        // Leaves the switch for the shared message below, which prints the channel's own account
        // of the trouble.
        case InstanceChannel::Reply::Status::Failed:
            break;
    }
    std::cerr << "clatterlyctl: " << reply.problem << '\n';
    return 1;
}

// Doctor.cpp has a function of its own with the same wording; change both together if the two
// reports are to agree. A null value, the default callers pass for a missing pack, gives "none".
std::string packText(const nlohmann::json& pack) {
    if (!pack.is_object()) {
        return "none";
    }
    return pack.value("name", "?") + " (" + pack.value("id", "?") + ")";
}

int showStatus() {
    const auto reply = ask({{"request", "status"}});
    // That nothing runs is a valid answer to this question, so it goes to standard output with its
    // own exit status, while a failed request goes to standard error with 1.
    if (reply.status == InstanceChannel::Reply::Status::NotRunning) {
        std::cout << "Clatterly is not running\n";
        return kNotRunning;
    }
    if (reply.status == InstanceChannel::Reply::Status::Failed) {
        std::cerr << "clatterlyctl: " << reply.problem << '\n';
        return 1;
    }
    const auto& status = reply.message;
    // Missing, non-string and empty values all take the fallback. For the sound server the caller
    // picks the fallback by whether the key exists: "not reached" for an empty value, "not started
    // yet" for no key.
    const auto text = [&](const char* key, const char* fallback) {
        const std::string value =
            status.contains(key) && status[key].is_string() ? status[key].get<std::string>() : "";
        return value.empty() ? std::string(fallback) : value;
    };
    // Values start in column 17: "Sounds:" is 7 characters and 10 spaces. The tray test waits for
    // status text with exactly this spacing, such as "Sounds:          enabled", so changing a
    // label or its padding affects it.
    std::cout << "Clatterly is running (process " << status.value("pid", 0L) << ")\n"
              << "Sounds:          " << (status.value("enabled", false) ? "enabled" : "disabled")
              << '\n'
              << "Keyboard pack:   "
              << packText(status.value("keyboardSoundpack", nlohmann::json())) << '\n'
              << "Mouse pack:      " << packText(status.value("mouseSoundpack", nlohmann::json()))
              << (status.value("mouseSoundEnabled", false) ? "" : ", mouse sounds off") << '\n'
              << "Input:           " << text("inputBackend", "unknown") << ", "
              << text("inputCapture", "unknown") << '\n'
              << "Output device:   " << text("outputDevice", "not started yet") << '\n'
              << "Sound server:    "
              << text("soundServer",
                      status.contains("soundServer") ? "not reached" : "not started yet")
              << '\n'
              << "Audio output:    " << text("audioOutput", "not started yet") << '\n';
    return 0;
}

// Without a running Clatterly the pack is installed here, into the user's soundpack folder;
// Clatterly lists it from its next look at the folder.
int importLocally(const fs::path& source, const std::string& argument) {
    const SoundpackLocations locations = SoundpackLocations::current();
    MechvibesConversion conversion;
    // Starts as an error only because a Result needs some content; both branches below overwrite
    // it.
    Result<Soundpack, SoundpackError> result = SoundpackError{};
    // Asked first because a Mechvibes pack can also be a folder or an archive, and would otherwise
    // go to the importer for Clatterly's own format.
    if (isMechvibesSource(source)) {
        result = importMechvibesPack(source, locations, inputKeyTranslator(), &conversion);
        // Printed before the result is examined, so the user sees what the conversion ran into
        // even when the import fails.
        for (const std::string& problem : conversion.problems) {
            std::cerr << "clatterlyctl: " << argument << ": " << problem << '\n';
        }
        // Skipped codes are gathered on one line and do not change the exit status; the import may
        // still succeed without those keys.
        if (!conversion.skippedCodes.empty()) {
            std::cerr << "clatterlyctl: " << argument << ": key codes without a key here:";
            for (const int64_t code : conversion.skippedCodes) {
                std::cerr << ' ' << code;
            }
            std::cerr << '\n';
        }
    } else {
        // A Clatterly pack folder is copied, an archive unpacked.
        std::error_code error;
        // A folder is passed with a slash at its end, /tmp/pack as /tmp/pack/. If is_directory()
        // fails it returns false, and the path goes on unchanged like an archive.
        result = importSoundpackArchive(
            fs::is_directory(source, error) ? fs::path(source.string() + "/") : source, locations);
    }
    if (!result) {
        std::cerr << "clatterlyctl: cannot import '" << argument << "': " << result.error().message
                  << '\n';
        return 1;
    }
    // Nothing is selected on this path, unlike an import by a running Clatterly, so the message
    // gives the command that does it.
    std::cout << "Imported " << result->name << " (" << result->id.toString()
              << "); select it with: clatterlyctl set-soundpack " << result->id.toString() << '\n';
    return 0;
}

// A running Clatterly imports the pack itself, selects it and says how it went.
int importPack(const std::string& argument) {
    std::error_code error;
    // The running Clatterly may have another working directory, so it needs an absolute path: from
    // /tmp, "a/../b.zip" becomes "/tmp/b.zip". The dots are removed as text, without looking at
    // symbolic links.
    const fs::path source = fs::absolute(argument, error).lexically_normal();
    if (error || !fs::exists(source, error)) {
        std::cerr << "clatterlyctl: '" << argument << "' does not exist\n";
        return 1;
    }
    // Only the path travels through the channel; Clatterly reads the pack from disk itself.
    const auto reply = ask({{"request", "import"}, {"file", source.string()}});
    switch (reply.status) {
        case InstanceChannel::Reply::Status::Answered: {
            const std::string message = reply.message.value("message", "");
            if (reply.message["ok"].get<bool>()) {
                std::cout << message << '\n';
                return 0;
            }
            std::cerr << "clatterlyctl: " << message << '\n';
            return 1;
        }
        // Only a certain "not running" leads to a local import. After a failed request Clatterly
        // may still be at work on the pack, so a second import here could collide with it.
        case InstanceChannel::Reply::Status::NotRunning:
            return importLocally(source, argument);
        case InstanceChannel::Reply::Status::Failed:
            break;
    }
    std::cerr << "clatterlyctl: " << reply.problem << '\n';
    return 1;
}

// Asks Clatterly to quit and waits until it has gone, so a script can start it again at once.
int quitClatterly() {
    // Must be the folder that ask() uses, or the lock examined below would belong to another
    // instance.
    const auto folder = AppPaths::runtimeDirectory();
    const auto reply = ask({{"request", "quit"}});
    switch (reply.status) {
        case InstanceChannel::Reply::Status::Answered:
            if (!reply.message["ok"].get<bool>()) {
                std::cerr << "clatterlyctl: " << reply.message.value("message", "refused") << '\n';
                return 1;
            }
            break;
        case InstanceChannel::Reply::Status::NotRunning:
            std::cerr << "clatterlyctl: Clatterly is not running\n";
            return 1;
        case InstanceChannel::Reply::Status::Failed:
            // It may have gone before its reply left; only a Clatterly still there failed.
            if (InstanceChannel::runningLockHolder(folder)) {
                std::cerr << "clatterlyctl: " << reply.problem << '\n';
                return 1;
            }
            // No process holds the lock any more, so the aim is reached even though no reply came.
            return 0;
    }
    // Counted from the reply, so the time spent waiting for that comes on top. The steady clock
    // keeps a change of the system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The lock, not the reply, shows that the process has gone. It is looked up before the
    // deadline is tested, so a lock released during the last pause still counts as success.
    while (const auto holder = InstanceChannel::runningLockHolder(folder)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "clatterlyctl: Clatterly (process " << *holder
                      << ") said it quits but still runs\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Runs pkexec with the helper in this terminal (pkexec asks for the password here when no
// desktop agent does) and says what came of it.
int grantAccess(InputAccessGrant::Mode mode) {
    const auto command = InputAccessGrant::command(mode);
    // Checked before the fork, so no child is started for a command that cannot work.
    if (!command.problem.empty()) {
        std::cerr << "clatterlyctl: cannot grant access in one step: " << command.problem << "\n";
        return 1;
    }
    std::vector<char*> argv;
    for (const std::string& argument : command.argv) {
        // These pointers refer to the strings inside command, which must stay alive and unchanged
        // until the child has called execv. The cast is needed for execv's signature, which takes
        // non-const pointers but does not write through them.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::cerr << "clatterlyctl: cannot start pkexec\n";
        return 1;
    }
    // execv returns only when it fails. The child then leaves through _exit, so it does not run
    // the parent's exit handlers or flush copies of its buffers; 127 is the shell's usual status
    // for a command that could not be run.
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the user is still typing the password; EINTR means
    // wait again, not that the child has ended.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status of its own and is treated as if it had returned
    // 1.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    switch (InputAccessGrant::outcomeOfExitStatus(exitStatus)) {
        case InputAccessGrant::Outcome::Done:
            return 0;
        case InputAccessGrant::Outcome::NotAuthorized:
            std::cerr << "clatterlyctl: access was not "
                      << (mode == InputAccessGrant::Mode::Grant ? "granted" : "revoked")
                      << ": the authorization was dismissed or refused\n";
            return 1;
        // Anything that is neither success nor a refused authorization ends in the message below,
        // with the raw exit status to help find the cause.
        case InputAccessGrant::Outcome::Failed:
            break;
    }
    std::cerr << "clatterlyctl: " << InputAccessGrant::helperName << " failed (exit status "
              << exitStatus << ")\n";
    return 1;
}

// Takes its argument by value and changes that copy. The lambda takes unsigned char because
// tolower is undefined for negative values, which bytes above 127 would be as signed char.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Each command matches only with its exact number of arguments, so "status extra" passes all the
// tests and ends at usage() with 2. The value returned by a command's function becomes the exit
// status.
int main(int argc, char** argv) {
    // A Clatterly that goes away mid-request must give an error message, not kill us.
    ::signal(SIGPIPE, SIG_IGN);
    // The program name is left out, so args[0] is the command and size() counts it too: a command
    // with one argument has size 2.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    const std::string& command = args[0];
    if ((command == "-h" || command == "--help" || command == "help") && args.size() == 1) {
        std::cout << kUsage;
        return 0;
    }
    if (command == "list-soundpacks" && args.size() == 1) {
        return listSoundpacks();
    }
    if (command == "status" && args.size() == 1) {
        return showStatus();
    }
    if (command == "import" && args.size() == 2) {
        return importPack(args[1]);
    }
    if (command == "quit" && args.size() == 1) {
        return quitClatterly();
    }
    if (command == "grant-access" && args.size() == 1) {
        return grantAccess(InputAccessGrant::Mode::Grant);
    }
    if (command == "grant-access" && args.size() == 2 && args[1] == "--revoke") {
        return grantAccess(InputAccessGrant::Mode::Revoke);
    }
    if (command == "doctor" && args.size() == 1) {
        return runDoctor(std::cout);
    }
    if (command == "set-enabled" && args.size() == 2) {
        // The word is checked here but sent as typed apart from its case: "YES" goes out as
        // "set-enabled yes", not as "on". A word added here must therefore be one that Clatterly's
        // command reader accepts too.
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
        // Text that is no UUID is a usage error and returns 2; a well-formed id that no pack has
        // returns 1 further down.
        const auto id = Uuid::parse(args[1]);
        if (!id) {
            std::cerr << "clatterlyctl: '" << args[1]
                      << "' is not a soundpack id (see clatterlyctl list-soundpacks)\n";
            return 2;
        }
        // Looks in the same list that list-soundpacks prints, so an unknown id is refused before
        // Clatterly is contacted.
        const auto packs = installedSoundpacks();
        const std::string wanted = id->toString();
        if (std::none_of(packs.begin(), packs.end(),
                         [&](const PackEntry& pack) { return pack.id == wanted; })) {
            std::cerr << "clatterlyctl: no installed soundpack has the id " << wanted
                      << " (see clatterlyctl list-soundpacks)\n";
            return 1;
        }
        // Sends the normalized id and not the user's spelling, the same text that was just found
        // in the list.
        return sendCommand("set-soundpack " + wanted);
    }
    // Reached by an unknown command and by a known one with the wrong number of arguments.
    return usage();
}
