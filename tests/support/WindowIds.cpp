/*
 * Splits the text at whitespace and keeps, in order and with duplicates, the words made only of
 * decimal digits; a word such as 0x1a00003 is dropped.
 */
#include "support/WindowIds.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace clatterly::test {

std::vector<std::string> windowIdsIn(const std::string& xdotoolOutput) {
    std::istringstream words(xdotoolOutput);
    std::vector<std::string> ids;
    for (std::string word; words >> word;) {
        if (std::all_of(word.begin(), word.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; })) {
            ids.push_back(word);
        }
    }
    return ids;
}

}  // namespace clatterly::test
