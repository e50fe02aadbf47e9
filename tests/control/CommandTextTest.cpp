#include "control/CommandText.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

using Tokens = std::vector<std::string>;

struct TokenCase {
    const char* text;
    Tokens tokens;
};

TEST(CommandText, TokenizesLikeTheProtocolSays) {
    const TokenCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"set-enabled on", {"set-enabled", "on"}},
        {"  set-enabled\ton  ", {"set-enabled", "on"}},
        // Quoted runs keep their spaces and lose their quotes.
        {"set-soundpack \"a b  c\" rest", {"set-soundpack", "a b  c", "rest"}},
        {"\"\"", {""}},
        // A lone quote is an empty token; an unclosed one stays part of its word.
        {"a \" b", {"a", "", "b"}},
        {"\"abc def", {"\"abc", "def"}},
        {"x\"y z\"", {"x\"y", "z\""}},
        // The shortest quoted run wins, and a quoted run never crosses a line end.
        {"\"a\"b\"", {"a", "b\""}},
        {"\"a\nb\"", {"\"a", "b\""}},
        // Several lines are one command.
        {"set-enabled on\nset-enabled off", {"set-enabled", "on", "set-enabled", "off"}},
        // Unicode spaces separate tokens too (no-break space, ideographic space).
        {"a\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         {"a", "b", "c"}},
        {"caf\xC3\xA9 ok", {"caf\xC3\xA9", "ok"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizeCommand(c.text), c.tokens) << "text: " << c.text;
    }
}

TEST(CommandText, TrimsUnicodeSpacesAndLineEnds) {
    EXPECT_EQ(trimWhitespaceAndNewlines(" \t\r\n set-enabled on \n\n"), "set-enabled on");
    EXPECT_EQ(trimWhitespaceAndNewlines("\xC2\xA0x y\xE2\x80\xA8"), "x y");
    EXPECT_EQ(trimWhitespaceAndNewlines("\x0B\x0C\xC2\x85"), "");
    EXPECT_EQ(trimWhitespaceAndNewlines("\n"), "");
}

TEST(CommandText, AcceptsOnlyWellFormedUtf8) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xF0\x9F\x8E\xB9"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_FALSE(isValidUtf8("\xC3"));              // cut short
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(CommandText, LowerCasesBeyondAscii) {
    EXPECT_EQ(lowercased("TRUE"), "true");
    EXPECT_EQ(lowercased("On"), "on");
    EXPECT_EQ(lowercased("\xC3\x84"
                         "BC"),
              "\xC3\xA4"
              "bc");  // ÄBC
    EXPECT_EQ(lowercased("1"), "1");
}

}  // namespace
}  // namespace clatterly
