/*
 * Formats log messages, escapes them and delivers each to the installed sink, or to standard error
 * when there is none. Logger's methods go through Log::write or Log::writeReport, which drop
 * unwanted debug lines first and then call deliver. sinkMutex guards the sink and stays held while
 * it runs, so a sink must neither log nor call setSink. LogCapture is such a sink: it collects
 * lines for as long as it lives and then puts the previous sink back.
 */
#include "base/Log.h"

#include "base/LineEscaping.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace clatterly {

namespace {

std::atomic<bool> verbose{false};
// Mirrors whether currentSink holds a function, so wantsDebug can tell without taking sinkMutex.
std::atomic<bool> customSink{false};
std::mutex sinkMutex;
Log::Sink currentSink;

void writeToStderr(const LogLine& line) {
    std::string text = logLevelName(line.level);
    text += " [";
    text += logCategoryName(line.category);
    text += "] ";
    text += line.text;
    text += '\n';
    // One write per line so lines from several threads never interleave.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

std::string formatMessage(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it works on a copy and `args` stays
    // fresh for a second pass.
    va_copy(copy, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return format;
    }
    // `length` is the full length without the terminator: 255 fits the buffer, while 256 was cut
    // short and is formatted again below.
    if (static_cast<size_t>(length) < sizeof small) {
        return std::string(small, static_cast<size_t>(length));
    }
    // The extra byte is for vsnprintf's terminator and is cut off again by the resize.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

const char* logCategoryName(LogCategory category) {
    switch (category) {
        case LogCategory::Audio:
            return "audio";
        case LogCategory::Latency:
            return "latency";
        case LogCategory::Engine:
            return "engine";
        case LogCategory::Settings:
            return "settings";
    }
    return "?";
}

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "debug";
        case LogLevel::Info:
            return "info";
        case LogLevel::Error:
            return "error";
    }
    return "?";
}

void Log::setVerbose(bool on) {
    verbose = on;
}

bool Log::isVerbose() {
    return verbose;
}

Log::Sink Log::setSink(Sink sink) {
    // Waits for a line being delivered, so once this returns the previous sink is no longer
    // running on another thread.
    std::lock_guard lock(sinkMutex);
    Sink previous = std::move(currentSink);
    currentSink = std::move(sink);
    customSink = static_cast<bool>(currentSink);
    return previous;
}

bool Log::wantsDebug() {
    // Relaxed reads suffice because this is only an early filter; deliver decides again under the
    // lock.
    return verbose.load(std::memory_order_relaxed) || customSink.load(std::memory_order_relaxed);
}

void Log::write(LogCategory category, LogLevel level, const char* format, va_list args) {
    if (level == LogLevel::Debug && !wantsDebug()) {
        return;
    }
    // Every sink gets the line escaped, so a name from outside never forges a log line.
    deliver({category, level, escapeControlCharacters(formatMessage(format, args))});
}

void Log::writeReport(LogCategory category, LogLevel level, std::string_view report) {
    if (level == LogLevel::Debug && !wantsDebug()) {
        return;
    }
    deliver({category, level, escapeControlCharacters(report, /*keepLineFeeds=*/true)});
}

void Log::deliver(const LogLine& line) {
    std::lock_guard lock(sinkMutex);
    // An installed sink gets debug lines even when verbose is off. The level is tested again for
    // standard error because the sink may have been removed since wantsDebug was asked.
    if (currentSink) {
        currentSink(line);
    } else if (line.level != LogLevel::Debug || verbose) {
        writeToStderr(line);
    }
}

// A macro because va_start has to run in the variadic function itself, and it relies on that
// function's parameter being called `format`.
#define CLATTERLY_LOG_FORWARD(level)            \
    va_list args;                               \
    va_start(args, format);                     \
    Log::write(category_, level, format, args); \
    va_end(args)

void Logger::debug(const char* format, ...) const {
    if (!Log::wantsDebug()) {
        return;
    }
    CLATTERLY_LOG_FORWARD(LogLevel::Debug);
}

void Logger::debugReport(std::string_view report) const {
    Log::writeReport(category_, LogLevel::Debug, report);
}

void Logger::info(const char* format, ...) const {
    CLATTERLY_LOG_FORWARD(LogLevel::Info);
}

void Logger::error(const char* format, ...) const {
    CLATTERLY_LOG_FORWARD(LogLevel::Error);
}

#undef CLATTERLY_LOG_FORWARD

void Logger::reason(const Error& error) const {
    // Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
    info("Reason: %s", error.describe().c_str());
}

LogCapture::LogCapture() {
    // The sink holds `this` and runs with sinkMutex held, then takes mutex_. Code holding mutex_
    // must therefore not log, or the two locks could be taken in opposite orders.
    previous_ = Log::setSink([this](const LogLine& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() {
    // Nested captures must end in reverse order of creation; otherwise a later one would put back
    // a sink that points to a capture already gone.
    Log::setSink(std::move(previous_));
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& line : lines_) {
        result.push_back(line.text);
    }
    return result;
}

std::vector<std::string> LogCapture::texts(LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& line : lines_) {
        if (line.level == level) {
            result.push_back(line.text);
        }
    }
    return result;
}

// Matches a whole line exactly, not a part of it, and compares with the text after escaping.
bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

size_t LogCapture::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [&](const LogLine& l) { return l.text == text; }));
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace clatterly
