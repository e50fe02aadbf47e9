/*
 * Rewrites control characters in UTF-8 text as visible escapes, after a first scan that lets text
 * without any be copied unchanged.
 */
#include "base/LineEscaping.h"

#include <cstdio>

namespace clatterly {

namespace {

// Must recognise every character the loop in escapeControlCharacters rewrites, since text it turns
// down is returned as it came.
bool needsEscaping(std::string_view text, bool keepLineFeeds) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7f) {
            return true;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text, bool keepLineFeeds) {
    if (!needsEscaping(text, keepLineFeeds)) {
        return std::string(text);
    }
    std::string escaped;
    escaped.reserve(text.size() + 16);
    char hex[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            escaped += keepLineFeeds ? "\n" : "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            escaped += hex;
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            escaped += hex;
            // Skips the second byte, which would otherwise be copied after the escape as a stray
            // continuation byte.
            ++i;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

}  // namespace clatterly
