#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace clatterly {

// Typed values under string keys, kept in memory and in one JSON file
// ($XDG_CONFIG_HOME/Clatterly/settings.json). Reads come from memory; every write replaces
// the file atomically (temporary file in the same folder, fsync, rename), so a crash never
// leaves a half-written file. Safe to use from any thread; readers never wait for the disk.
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
    // Loads the file. A file that cannot be parsed is kept aside as
    // "settings.json.corrupt-<timestamp>" with an error log line, and the store starts empty.
    explicit SettingsStore(std::filesystem::path file);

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

    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    void setDouble(const std::string& key, double value);
    void setFloat(const std::string& key, float value);
    void setString(const std::string& key, const std::string& value);
    void setDictionary(const std::string& key, const std::map<std::string, double>& value);
    void setObject(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    // The coercions above, for values read from elsewhere.
    static bool coerceBool(const nlohmann::json& value);
    static int64_t coerceInteger(const nlohmann::json& value);
    static double coerceDouble(const nlohmann::json& value);
    static std::optional<std::string> coerceString(const nlohmann::json& value);

  private:
    void load();
    void persist(std::string text, uint64_t version);
    void commit(std::unique_lock<std::shared_mutex>& lock);

    std::filesystem::path file_;
    mutable std::shared_mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    uint64_t version_ = 0;

    std::mutex writeMutex_;
    uint64_t writtenVersion_ = 0;
};

}  // namespace clatterly
