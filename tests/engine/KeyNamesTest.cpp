#include "engine/KeyNames.h"

#include <gtest/gtest.h>

#include <set>

namespace clatterly {
namespace {

TEST(KeyNames, TableHoldsEveryCodeOnce) {
    std::set<int64_t> codes;
    std::set<std::string_view> names;
    for (const auto& entry : keyCodeNames) {
        EXPECT_TRUE(codes.insert(entry.code).second) << "code " << entry.code << " twice";
        names.insert(entry.name);
    }
    EXPECT_EQ(codes.size(), 114u);
    // The second function-key row and the two F4 codes share names with the first row.
    EXPECT_EQ(names.size(), 114u - 13u);
}

TEST(KeyNames, CodesGiveTheirNames) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "a"},          {11, "b"},        {18, "1"},           {29, "0"},
        {42, "\\"},        {50, "`"},        {39, "'"},           {51, "backspace"},
        {117, "delete"},   {36, "enter"},    {76, "numpadEnter"}, {71, "numLock"},
        {54, "metaRight"}, {55, "metaLeft"}, {63, "fn"},          {126, "arrowUp"},
        {122, "f1"},       {145, "f1"},      {130, "f4"},         {131, "f4"},
        {118, "f4"},       {111, "f12"},     {175, "f12"},        {91, "numpad8"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(keyNameForKeyCode(code), name) << "code " << code;
    }
}

TEST(KeyNames, CodesWithoutAnEntryGiveDefault) {
    // F13, a code between the letters that no key uses, the keypad comma, Help, and codes
    // no keyboard sends.
    for (int64_t code : {105, 10, 95, 114, -1, 127, 1000}) {
        EXPECT_EQ(keyNameForKeyCode(code), "default") << "code " << code;
    }
}

}  // namespace
}  // namespace clatterly
