#pragma once

#include "base/Error.h"

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

enum class LogCategory { Audio, Latency, Engine, Settings };
enum class LogLevel { Debug, Info, Error };

const char* logCategoryName(LogCategory category);
const char* logLevelName(LogLevel level);

struct LogLine {
    LogCategory category;
    LogLevel level;
    std::string text;
};

// Where formatted lines go. The default sink writes one line per message to stderr
// ("info [audio] Audio queue restarted"); debug lines only when verbose is on. Control
// characters in a message reach every sink escaped (escapeControlCharacters).
class Log {
  public:
    using Sink = std::function<void(const LogLine&)>;

    static void setVerbose(bool verbose);
    static bool isVerbose();

    // Installs a sink that receives every line, debug included; an empty sink restores
    // stderr. Returns the sink that was installed before.
    static Sink setSink(Sink sink);

    // True when a debug line would reach anyone; lets hot paths skip formatting.
    static bool wantsDebug();

    static void write(LogCategory category, LogLevel level, const char* format, va_list args);

    // A report of several lines that this program composed itself: its line feeds stay,
    // every other control character is escaped.
    static void writeReport(LogCategory category, LogLevel level, std::string_view report);

  private:
    static void deliver(const LogLine& line);
};

// A logger for one category, used with the printf-style formats of the log texts:
//   audioLog.info("Audio queue reinitialized with buffer size: %u frames", size);
class Logger {
  public:
    constexpr explicit Logger(LogCategory category) : category_(category) {}

    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // A debug report of several lines (see Log::writeReport).
    void debugReport(std::string_view report) const;
    // The reason of a failure, on the line after the error line whose text is fixed (other
    // programs and people search the log for it): "Reason: Connection refused (PulseAudio 6)".
    // At info level, so a list of the error lines stays as it was.
    void reason(const Error& error) const;

  private:
    LogCategory category_;
};

inline constexpr Logger audioLog{LogCategory::Audio};
inline constexpr Logger latencyLog{LogCategory::Latency};
inline constexpr Logger engineLog{LogCategory::Engine};
inline constexpr Logger settingsLog{LogCategory::Settings};

// Collects every log line while it lives; for tests. Restores the previous sink after.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> texts() const;
    std::vector<std::string> texts(LogLevel level) const;
    bool contains(const std::string& text) const;
    size_t count(const std::string& text) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    Log::Sink previous_;
};

}  // namespace clatterly
