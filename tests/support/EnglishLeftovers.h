#pragma once

#include "ui/AppLanguage.h"

#include <map>
#include <string>
#include <vector>

class QWidget;

namespace clatterly::test {

// Where a text is shown (a chain of object names, a menu row's key) and the text.
using ShownTexts = std::map<std::string, std::string>;

// Finds the texts a window or menu shows in another language exactly as in English although
// nothing keeps them English. A text may read the same when it is made only of: texts whose
// translation reads as the English (German "Version", French "Volume"), names from the data
// (`names`: packs, devices, versions, shortcuts), the product's name, the languages' own
// names, and the texts the interface keeps English in every language.
class EnglishLeftovers {
  public:
    EnglishLeftovers(AppLanguage language, std::vector<std::string> names = {});

    // Each text of `translated` that equals the text at the same place in `english` and is
    // not made of the parts above, as "place: text".
    std::vector<std::string> find(const ShownTexts& english, const ShownTexts& translated) const;

  private:
    bool isAllowed(std::string text) const;

    std::vector<std::string> allowed_;  // longest first
};

// Every text a user sees on `root` and its visible children: window titles, labels, button
// texts, combo box items, tool tips and accessible names. Keyed by the chain of object names
// and the kind of text; a chain met again gets a counter.
ShownTexts visibleTexts(const QWidget& root);

}  // namespace clatterly::test
