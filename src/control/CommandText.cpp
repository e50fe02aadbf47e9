/*
 * Turns bytes into code points that remember their byte ranges, then trims, splits or lower-cases
 * by walking those points. Trimming and tokenizing cut their results out of the original text by
 * byte offset, while lower-casing encodes each point afresh. Decoding ends without an error at the
 * first malformed byte and ignores the rest, so input should pass isValidUtf8 before it reaches
 * the other functions.
 */
#include "control/CommandText.h"

#include <locale.h>
#include <wctype.h>

namespace clatterly {

namespace {

// One decoded character and the byte range it came from.
struct CodePoint {
    char32_t value;
    // A half-open range: `end` is one past the last byte, which is also where the next character
    // begins.
    size_t begin;
    size_t end;
};

// Decodes one character at `pos`; returns false for malformed input.
bool decodeAt(std::string_view bytes, size_t pos, CodePoint& out) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the comparisons below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes, used at the end to refuse overlong forms: C0
    // 80 decodes to 0, which is below 0x80.
    char32_t minimum = 0;
    if (lead < 0x80) {
        out = {lead, pos, pos + 1};
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // A sequence cut short by the end of the text is malformed. This also keeps the loop below
    // inside the view.
    if (pos + length > bytes.size()) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    out = {value, pos, pos + length};
    return true;
}

// Decodes valid UTF-8; stops at the first malformed byte.
std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> points;
    // No character is shorter than one byte, so the byte count is an upper bound and the vector
    // never regrows.
    points.reserve(text.size());
    size_t pos = 0;
    CodePoint point{};
    while (pos < text.size() && decodeAt(text, pos, point)) {
        points.push_back(point);
        pos = point.end;
    }
    return points;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The space separators (general category Z).
bool isSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// What separates tokens: tab, line feed, form feed, carriage return and the separators.
bool isTokenSpace(char32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || isSeparator(c);
}

// What a quoted token may not cross.
bool isLineEnd(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// What trimming removes.
bool isTrimmed(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || isSeparator(c);
}

// Created once, on first use, and kept for the life of the process. It is null when the system
// cannot supply the locale, so callers must check.
locale_t utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    size_t pos = 0;
    CodePoint point{};
    while (pos < bytes.size()) {
        if (!decodeAt(bytes, pos, point)) {
            return false;
        }
        pos = point.end;
    }
    return true;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    const auto points = decode(text);
    size_t first = 0;
    size_t last = points.size();
    while (first < last && isTrimmed(points[first].value)) {
        ++first;
    }
    while (last > first && isTrimmed(points[last - 1].value)) {
        --last;
    }
    // Empty or all-space text ends here; going on would index points[last - 1] with nothing left
    // to index.
    if (first == last) {
        return {};
    }
    return std::string(
        text.substr(points[first].begin, points[last - 1].end - points[first].begin));
}

std::vector<std::string> tokenizeCommand(std::string_view text) {
    const auto points = decode(text);
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < points.size()) {
        if (isTokenSpace(points[i].value)) {
            ++i;
            continue;
        }
        // One past the token's last point. Starting at i + 1 gives each token at least one
        // character, so the outer loop always advances.
        size_t end = i + 1;
        bool quoted = false;
        if (points[i].value == '"') {
            // The shortest quoted run on this line, if it closes.
            for (size_t j = i + 1; j < points.size() && !isLineEnd(points[j].value); ++j) {
                if (points[j].value == '"') {
                    end = j + 1;
                    quoted = true;
                    break;
                }
            }
        }
        // An opening quote that never closes on its line is treated as ordinary text: "ab cd
        // without a second quote gives the tokens "ab and cd.
        if (!quoted) {
            while (end < points.size() && !isTokenSpace(points[end].value)) {
                ++end;
            }
        }
        std::string_view token =
            text.substr(points[i].begin, points[end - 1].end - points[i].begin);
        // Comparing single bytes works because an ASCII quote never occurs inside a multi-byte
        // UTF-8 character. A lone quote is both front and back, and size() - 2 would wrap around
        // for it, hence the size test.
        if (token.front() == '"' && token.back() == '"') {
            token = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
        }
        tokens.emplace_back(token);
        // A closing quote ends the token even with no space after it, so "a b"c yields a b and
        // then c.
        i = end;
    }
    return tokens;
}

std::string lowercased(std::string_view text) {
    const locale_t locale = utf8Locale();
    std::string out;
    out.reserve(text.size());
    for (const CodePoint& point : decode(text)) {
        char32_t c = point.value;
        // ASCII letters are mapped by hand, so they are lowered even when the locale is null;
        // other characters then pass through unchanged.
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') {
                c = c - 'A' + 'a';
            }
        } else if (locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace clatterly
