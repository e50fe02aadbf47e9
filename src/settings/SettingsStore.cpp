/*
 * Keeps the settings as one JSON object in memory and lets a background thread copy it to disk.
 * Setters change values_ under mutex_, then raise a request count under writerMutex_; the writer
 * thread answers by taking a snapshot of the whole object and replacing the file. Two pairs of
 * counters tie this together: version_ against savedVersion_ tells whether a change is on disk,
 * requests_ against handled_ whether an attempt is still due. The two mutexes are never held
 * together, so a slow disk does not block readers and no lock order can deadlock.
 */
#include "settings/SettingsStore.h"

#include "base/AppPaths.h"
#include "base/AtomicFile.h"
#include "base/Log.h"
#include "base/ThreadName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

namespace clatterly {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Local time as YYYYMMDD-HHMMSS, 15 characters, which fits the buffer with room to spare.
// localtime_r fills the caller's struct, where localtime would share one static buffer between
// threads.
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Whether arrays and objects in `text` nest deeper than `limit`, found without parsing, so
// that a hostile file never reaches code that recurses once per level.
bool nestsDeeperThan(std::string_view text, int limit) {
    // Brackets inside strings must not count, so the scan tracks quotes and backslashes: in
    // {"a":"[\"["} the depth stays at 1. With a limit of 2, the third opening bracket of [[[
    // returns true at once.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool allFinite(const std::map<std::string, double>& values) {
    return std::all_of(values.begin(), values.end(),
                       [](const auto& entry) { return std::isfinite(entry.second); });
}

void refuseNonFinite(const std::string& key) {
    settingsLog.error("Refused to store a number that is not finite under '%s'", key.c_str());
}

}  // namespace

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {
    load();
}

SettingsStore::~SettingsStore() {
    // The order matters: flush() waits for the newest values first, then the stop flag is set
    // under writerMutex_ so the writer cannot miss it between testing its condition and going to
    // sleep. The thread is not joinable when no write was ever requested, since it starts on first
    // use.
    flush();
    {
        std::lock_guard lock(writerMutex_);
        writerStopping_ = true;
    }
    writeRequested_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

fs::path SettingsStore::defaultFile() {
    return AppPaths::configDirectory() / "settings.json";
}

void SettingsStore::load() {
    std::error_code error;
    if (!fs::exists(file_, error)) {
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    // Depth is checked before parsing. A file that fails either test, an empty one included, falls
    // through to the rename below, which is there so that the next write does not replace what the
    // user had.
    if (!nestsDeeperThan(text, maxNestingDepth)) {
        json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    fs::path aside = file_;
    aside += ".corrupt-" + timestamp();
    fs::rename(file_, aside, error);
    settingsLog.error(
        "Settings file '%s' could not be read; kept it as '%s' and started with defaults",
        file_.c_str(), aside.c_str());
}

bool SettingsStore::contains(const std::string& key) const {
    std::shared_lock lock(mutex_);
    return values_.contains(key);
}

std::optional<json> SettingsStore::object(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    // A copy made under the lock, so callers coerce it after the lock is gone and later changes
    // cannot touch it.
    return *it;
}

bool SettingsStore::boolValue(const std::string& key) const {
    auto value = object(key);
    return value ? coerceBool(*value) : false;
}

int64_t SettingsStore::integerValue(const std::string& key) const {
    auto value = object(key);
    return value ? coerceInteger(*value) : 0;
}

double SettingsStore::doubleValue(const std::string& key) const {
    auto value = object(key);
    return value ? coerceDouble(*value) : 0;
}

float SettingsStore::floatValue(const std::string& key) const {
    return static_cast<float>(doubleValue(key));
}

std::optional<std::string> SettingsStore::stringValue(const std::string& key) const {
    auto value = object(key);
    return value ? coerceString(*value) : std::nullopt;
}

bool SettingsStore::coerceBool(const json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (!value.is_string()) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // " -0012" skips the space, the sign and two zeros, stops at 1 and is true; "0.5" stops at the
    // point and is false, although the number 0.5 is true. A string used up by the skipping, such
    // as "000", is false.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t SettingsStore::coerceInteger(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const uint64_t u = value.get<uint64_t>();
            return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(u);
        }
        return value.get<int64_t>();
    }
    double d = coerceDouble(value);
    if (std::isnan(d)) {
        return 0;
    }
    // The constant is 2^63, one more than the largest int64_t. Converting a double outside the
    // range is undefined, so both ends are saturated before the cast below, which then turns -7.9
    // into -7.
    if (d >= 9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (d <= -9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::min();
    }
    if (value.is_string()) {
        // A string gives its leading integer, not a rounded decimal.
        return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
    }
    return static_cast<int64_t>(d);
}

double SettingsStore::coerceDouble(const json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        return std::strtod(value.get_ref<const std::string&>().c_str(), nullptr);
    }
    return 0;
}

std::optional<std::string> SettingsStore::coerceString(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "1" : "0";
    }
    if (value.is_number()) {
        return value.dump();
    }
    return std::nullopt;
}

void SettingsStore::setBool(const std::string& key, bool value) {
    setObject(key, value);
}

void SettingsStore::setInteger(const std::string& key, int64_t value) {
    setObject(key, value);
}

void SettingsStore::setDouble(const std::string& key, double value) {
    if (!std::isfinite(value)) {
        refuseNonFinite(key);
        return;
    }
    setObject(key, value);
}

void SettingsStore::setFloat(const std::string& key, float value) {
    // Stored as the double nearest to the float, so 2.5 stays 2.5 in the file.
    setDouble(key, static_cast<double>(value));
}

void SettingsStore::setString(const std::string& key, const std::string& value) {
    setObject(key, value);
}

void SettingsStore::setDictionary(const std::string& key,
                                  const std::map<std::string, double>& value) {
    // One bad number refuses the whole dictionary, so the stored one is never half updated.
    if (!allFinite(value)) {
        refuseNonFinite(key);
        return;
    }
    json dictionary = json::object();
    for (const auto& [name, number] : value) {
        dictionary[name] = number;
    }
    setObject(key, std::move(dictionary));
}

void SettingsStore::setObject(const std::string& key, json value) {
    std::unique_lock lock(mutex_);
    values_[key] = std::move(value);
    commit(lock);
}

void SettingsStore::remove(const std::string& key) {
    std::unique_lock lock(mutex_);
    values_.erase(key);
    commit(lock);
}

// Expects the caller's exclusive lock on mutex_ and releases it. The version is raised in the same
// critical section as the change, so a snapshot's version matches its content; the unlock comes
// before writerMutex_ is taken, so the two are not nested.
void SettingsStore::commit(std::unique_lock<std::shared_mutex>& lock) {
    ++version_;
    lock.unlock();
    std::lock_guard writer(writerMutex_);
    requestWriteLocked();
}

void SettingsStore::requestWriteLocked() {
    // The count, not the notification, carries the request: a notify sent while the writer is busy
    // wakes nobody, but the writer's wait condition sees handled_ < requests_ when it comes back.
    ++requests_;
    if (!writer_.joinable()) {
        writer_ = std::thread([this] { writerLoop(); });
    }
    writeRequested_.notify_one();
}

SettingsWriteStatus SettingsStore::flush(double timeoutSeconds) {
    uint64_t target = 0;
    {
        std::shared_lock lock(mutex_);
        target = version_;
    }
    std::unique_lock lock(writerMutex_);
    if (savedVersion_ >= target) {
        return {};
    }
    if (handled_ == requests_) {
        requestWriteLocked();  // the newest attempt failed; try once more
    }
    // Waiting for the count as it stands now keeps later changes from other threads from
    // prolonging the wait.
    const uint64_t awaited = requests_;
    const auto answered = [&] { return handled_ >= awaited; };
    if (timeoutSeconds >= 1e6) {
        // Also covers infinity, which no clock can wait for.
        writeFinished_.wait(lock, answered);
    } else {
        writeFinished_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeoutSeconds)),
                                answered);
    }
    // The saved version is tested before the answer, since the writer raises savedVersion_ a
    // little before handled_; a wait that timed out in between still reports success.
    if (savedVersion_ >= target) {
        return {};
    }
    if (!answered()) {
        return {SettingsWriteStatus::State::Pending, {}};
    }
    return {SettingsWriteStatus::State::Failed, failure_};
}

void SettingsStore::writerLoop() {
    setCurrentThreadName("clatterly-store");
    std::unique_lock lock(writerMutex_);
    for (;;) {
        writeRequested_.wait(lock, [this] { return writerStopping_ || handled_ < requests_; });
        if (handled_ == requests_) {
            return;  // stopping, with nothing left to write
        }
        // Every request counted here belongs to a change that the snapshot below contains,
        // since a change is made before its write is requested.
        const uint64_t covered = requests_;
        lock.unlock();

        uint64_t version = 0;
        std::string text;
        {
            std::shared_lock values(mutex_);
            version = version_;
            text = values_.dump(2);
        }
        text += '\n';
        const std::optional<std::string> failure = writeFile(text);

        lock.lock();
        // failure_ still holds the previous outcome here, so both flags must be worked out before
        // it is overwritten.
        const bool firstFailure = failure && failure_.empty();
        const bool recovered = !failure && !failure_.empty();
        if (failure) {
            failure_ = *failure;
        } else {
            failure_.clear();
            savedVersion_ = std::max(savedVersion_, version);
        }
        lock.unlock();
        // Once per outage, not once per change: a slider dragged on a full disk would
        // otherwise fill the log. Logged before waiters learn the outcome.
        if (firstFailure) {
            settingsLog.error("Failed to write settings to '%s': %s", file_.c_str(),
                              failure->c_str());
        } else if (recovered) {
            settingsLog.info("Settings written to '%s' again", file_.c_str());
        }
        lock.lock();
        // Set to the count from before the snapshot, not to the current requests_: with 5 covered
        // and three more arriving during the write, 5 < 8 starts one further round that can answer
        // all three.
        handled_ = covered;
        writeFinished_.notify_all();
    }
}

std::optional<std::string> SettingsStore::writeFile(const std::string& text) const {
    std::error_code error;
    // The error is not examined: without the folder the write below fails and supplies the reason.
    // Mode 0600 means reading and writing for the owner alone.
    fs::create_directories(file_.parent_path(), error);
    if (auto failure = writeFileAtomically(file_, text, 0600)) {
        return std::strerror(failure->error.value());
    }
    return std::nullopt;
}

}  // namespace clatterly
