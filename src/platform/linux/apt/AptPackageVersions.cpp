/*
 * Finds the installed and candidate versions of the package that owns this program by running two
 * commands in turn. query() takes the package name from dpkg-query's answer and passes it to
 * apt-cache, whose text parsePolicy splits into the two versions. When a step gives no usable
 * answer, query() returns a one-line explanation in place of the versions. The two parsing
 * functions work on text alone and run no command.
 */
#include "platform/linux/apt/AptPackageVersions.h"

#include "platform/linux/apt/CommandRunner.h"

#include <sstream>

namespace clatterly {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace has no first character to count from, so it ends here.
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string firstLine(const std::string& text) {
    return trimmed(text.substr(0, text.find('\n')));
}

// Why a command gave no usable answer, in one line.
std::string failure(const std::string& command, const CommandOutcome& outcome,
                    std::chrono::milliseconds timeLimit) {
    if (outcome.timedOut) {
        // Rounds up to whole seconds, so a limit of 1500 ms reads as 2 s and one of 200 ms as 1 s,
        // not 0 s.
        return command + " did not answer within " +
               std::to_string((timeLimit.count() + 999) / 1000) + " s";
    }
    const std::string reason = firstLine(outcome.errors);
    return command + " failed" +
           (reason.empty() ? " (exit status " + std::to_string(outcome.exitStatus) + ")"
                           : ": " + reason);
}

}  // namespace

AptPackageVersions::AptPackageVersions(std::filesystem::path program,
                                       std::chrono::milliseconds timeLimit)
    : program_(std::move(program)), timeLimit_(timeLimit) {}

std::string AptPackageVersions::packageOwning(const std::string& dpkgOutput) {
    const std::string line = firstLine(dpkgOutput);
    const auto colon = line.find(": ");
    // Searching for colon and space keeps an architecture suffix: "libfoo:amd64: /usr/lib/x" gives
    // "libfoo:amd64". Without a comma, find returns npos, the largest value, and the last test is
    // false.
    if (colon == std::string::npos || colon == 0 || line.find(',') < colon) {
        return "";  // not one package ("diversion by …", or several packages)
    }
    return line.substr(0, colon);
}

PackageVersions AptPackageVersions::parsePolicy(const std::string& policyOutput) {
    PackageVersions versions;
    std::istringstream lines(policyOutput);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        for (auto [label, field] : {std::pair{"Installed:", &versions.installed},
                                    std::pair{"Candidate:", &versions.candidate}}) {
            // The label must start the line, and a version once found is not overwritten by later
            // lines.
            if (line.rfind(label, 0) == 0 && field->empty()) {
                *field = trimmed(line.substr(std::string(label).size()));
                if (*field == "(none)") {
                    field->clear();
                }
            }
        }
    }
    return versions;
}

std::variant<PackageVersions, std::string> AptPackageVersions::query() {
    // Without dpkg, or a program no package owns: not installed from a package.
    const auto owner = runCommandWithTimeLimit({"dpkg-query", "-S", program_.string()}, timeLimit_);
    if (!owner) {
        return std::string(installedFromSource);
    }
    // Has to be tested before the exit status, which is -1 after a timeout and would otherwise
    // read as a program no package owns.
    if (owner->timedOut) {
        return failure("dpkg-query", *owner, timeLimit_);
    }
    const std::string package = owner->exitStatus == 0 ? packageOwning(owner->output) : "";
    if (package.empty()) {
        return std::string(installedFromSource);
    }
    const auto policy = runCommandWithTimeLimit({"apt-cache", "policy", package}, timeLimit_);
    if (!policy) {
        return std::string("apt-cache is not installed");
    }
    // Covers timeouts too, as they leave -1 here; failure() words the two cases differently.
    if (policy->exitStatus != 0) {
        return failure("apt-cache policy", *policy, timeLimit_);
    }
    PackageVersions versions = parsePolicy(policy->output);
    if (versions.installed.empty()) {
        return "apt knows no installed version of " + package;
    }
    return versions;
}

}  // namespace clatterly
