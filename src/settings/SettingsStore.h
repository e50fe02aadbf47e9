#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

namespace clatterly {

// Whether the changes made so far have reached the settings file.
struct SettingsWriteStatus {
    enum class State {
        Saved,    // every change made before the wait is on disk
        Failed,   // the newest attempt to write them failed; `reason` says why
        Pending,  // the disk did not answer within the time allowed
    };
    State state = State::Saved;
    std::string reason;

    bool saved() const { return state == State::Saved; }
};

// Typed values under string keys, kept in memory and in one JSON file
// ($XDG_CONFIG_HOME/Clatterly/settings.json). Reads come from memory. Writers only change
// the memory and return: one background thread of the store writes the file, always with
// the newest values, and every change made while a write is under way goes out together
// with the next one. A burst of changes (a dragged volume slider) thus never costs more
// writes than the disk keeps up with, and never an fsync on the caller's thread. Each write
// replaces the file atomically (temporary file in the same folder, fsync, rename), so a
// crash never leaves a half-written file, and an older snapshot never overwrites a newer
// one. Destroying the store waits until the newest values are written. Safe to use from any
// thread; nobody but the writer thread waits for the disk, unless it asks to with flush().
//
// A file that cannot be written (read-only folder, full disk) is reported once with the path
// and the reason under the "settings" log category, not once per change; the values stay in
// memory and the next change tries again.
//
// Reading a value of another kind than asked for follows one set of coercions everywhere:
//   boolean: a JSON boolean as is; a number is true when it is not 0; a string is true when,
//            after leading spaces, an optional sign and leading zeros, it starts with
//            Y, y, T, t or a digit 1-9 ("YES", "true", "1"); anything else is false.
//   integer: a number truncated toward zero (saturated to the 64-bit range); a boolean is
//            0 or 1; a string gives its leading decimal integer, or 0; anything else 0.
//   double:  a number as is; a boolean is 0 or 1; a string gives its leading decimal
//            number, or 0; anything else 0.
//   string:  a string as is; a number or boolean gives its text ("42", "0.5", "1"/"0");
//            anything else has no string.
// JSON objects that name a member twice keep the last occurrence, as every JSON reader of
// Clatterly does.
class SettingsStore {
  public:
    // Deeper nesting than this makes a file unreadable: no setting needs more than three
    // levels, and a value nested thousands deep would exhaust the stack of whoever copies or
    // writes it.
    static constexpr int maxNestingDepth = 64;

    // Loads the file. A file that cannot be parsed, is not a JSON object or is nested deeper
    // than maxNestingDepth is kept aside as "settings.json.corrupt-<timestamp>" with an error
    // log line, and the store starts empty.
    explicit SettingsStore(std::filesystem::path file);
    // Waits until the newest values are on disk (one more attempt when the last one failed).
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The settings file of the current user.
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }

    bool contains(const std::string& key) const;
    std::optional<nlohmann::json> object(const std::string& key) const;

    bool boolValue(const std::string& key) const;
    int64_t integerValue(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    float floatValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;

    // Numbers that are not finite have no JSON form (they would be written as null): such a
    // setDouble, setFloat or setDictionary is refused with an error log line and changes
    // nothing.
    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    void setDouble(const std::string& key, double value);
    void setFloat(const std::string& key, float value);
    void setString(const std::string& key, const std::string& value);
    void setDictionary(const std::string& key, const std::map<std::string, double>& value);
    void setObject(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    // Waits until every change made before the call is on disk, at most `timeoutSeconds`.
    // When the newest attempt failed and nothing is pending, writes once more first (the
    // disk may have room again).
    SettingsWriteStatus flush(double timeoutSeconds = std::numeric_limits<double>::infinity());

    // The coercions above, for values read from elsewhere.
    static bool coerceBool(const nlohmann::json& value);
    static int64_t coerceInteger(const nlohmann::json& value);
    static double coerceDouble(const nlohmann::json& value);
    static std::optional<std::string> coerceString(const nlohmann::json& value);

  private:
    void load();
    void commit(std::unique_lock<std::shared_mutex>& lock);
    // Asks the writer thread for one more write, starting it on first use. Holds writerMutex_.
    void requestWriteLocked();
    void writerLoop();
    // Writes `text` atomically; the reason when that failed.
    std::optional<std::string> writeFile(const std::string& text) const;

    std::filesystem::path file_;
    mutable std::shared_mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    uint64_t version_ = 0;  // counts changes; guarded by mutex_

    std::mutex writerMutex_;
    std::condition_variable writeRequested_;
    std::condition_variable writeFinished_;
    uint64_t requests_ = 0;      // writes asked for so far
    uint64_t handled_ = 0;       // requests answered by a finished attempt
    uint64_t savedVersion_ = 0;  // the newest version known to be on disk
    std::string failure_;        // why the newest attempt failed; empty when it worked
    bool writerStopping_ = false;
    std::thread writer_;
};

}  // namespace clatterly
