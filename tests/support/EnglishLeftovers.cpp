/*
 * Compares the texts of one interface in two languages and reports those that stayed English
 * without a reason. The constructor gathers the phrases that may read the same; visibleTexts maps
 * places to texts, once per language; find then looks for equal texts at equal places and tests
 * them by cutting the allowed phrases out and checking whether letters remain. Places must
 * therefore come out the same in both runs, which depends on the widgets' names, nesting and
 * order.
 */
#include "support/EnglishLeftovers.h"

#include "ui/LocalizedText.h"
#include "ui/PermissionHelp.h"
#include "ui/SessionTexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace clatterly::test {

namespace {

// Texts that stay English in every language, and the words of the separators around names.
const char* const kKeptEnglish[] = {
    CLATTERLY_APP_NAME,
    "clatterlyctl",
    "Settings",  // the settings window's title
    "Fetching soundpacks...",
    "Failed to load soundpacks",
    "Retry",
    "No soundpacks available",
    "Install soundpack",
    "Remove soundpack",
    "Custom",
    "by",
    "Unable to import soundpack",
    "Unable to check for updates:",
    "KB",
    "MB",
};

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Removes every occurrence of `part` that is not inside a longer word.
void erase(std::string& text, const std::string& part) {
    size_t at = 0;
    while ((at = text.find(part, at)) != std::string::npos) {
        // An edge counts as a word boundary unless ASCII letters meet there: "by" is cut from "by
        // Ann" but stays in "baby".
        const bool startsWord = at == 0 || !isAsciiLetter(text[at - 1]) || !isAsciiLetter(part[0]);
        const size_t end = at + part.size();
        const bool endsWord =
            end == text.size() || !isAsciiLetter(text[end]) || !isAsciiLetter(part.back());
        if (startsWord && endsWord) {
            // The space keeps the words on either side from joining into a new one.
            text.replace(at, part.size(), " ");
        } else {
            at += 1;
        }
    }
}

// Builds the path from below root down to object, such as "panel/ok"; for root itself it is empty.
// Objects without a name appear by class name.
std::string chainOf(const QWidget& root, const QObject* object) {
    std::string chain;
    for (; object != nullptr && object != &root; object = object->parent()) {
        const QString name = object->objectName();
        chain =
            (name.isEmpty() ? std::string(object->metaObject()->className()) : name.toStdString()) +
            (chain.empty() ? "" : "/" + chain);
    }
    return chain;
}

}  // namespace

EnglishLeftovers::EnglishLeftovers(AppLanguage language, std::vector<std::string> names)
    : allowed_(std::move(names)) {
    // Rows of the translation table are indexed by the language's number, with English at 0.
    const auto language_ = static_cast<size_t>(language);
    const auto sameAsEnglish = [&](std::string_view english, std::string_view translated) {
        if (translated == english) {
            allowed_.emplace_back(english);
        }
    };
    for (size_t i = 0; i < localizedTextCount; ++i) {
        const auto& texts = translations(static_cast<TextKey>(i));
        sameAsEnglish(texts[0], texts[language_]);
    }
    for (size_t i = 0; i < static_cast<size_t>(SessionText::count); ++i) {
        const auto key = static_cast<SessionText>(i);
        sameAsEnglish(sessionText(key, AppLanguage::english), sessionText(key, language));
    }
    const GrantAccessTexts& english = grantAccessTexts(AppLanguage::english);
    const GrantAccessTexts& translated = grantAccessTexts(language);
    sameAsEnglish(english.explanation, translated.explanation);
    sameAsEnglish(english.copy, translated.copy);
    sameAsEnglish(english.copied, translated.copied);
    sameAsEnglish(english.close, translated.close);
    for (AppLanguage each : allAppLanguages) {
        allowed_.emplace_back(displayName(each));
    }
    allowed_.insert(allowed_.end(), std::begin(kKeptEnglish), std::end(kKeptEnglish));
    // erase reads the last character of its part, which an empty string does not have.
    std::erase_if(allowed_, [](const std::string& text) { return text.empty(); });
    // Longer phrases go first: if "Custom" were cut out of a pack name "Custom Pack" before the
    // whole name, "Pack" would be left over and reported.
    std::sort(allowed_.begin(), allowed_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Works on its own copy of the text. "3 MB" loses "MB", and the "3" left has no letter, so it is
// allowed.
bool EnglishLeftovers::isAllowed(std::string text) const {
    for (const std::string& part : allowed_) {
        erase(text, part);
    }
    // Digits, signs and symbols ("✕", "↺") read the same in every language.
    const QString rest = QString::fromStdString(text);
    return std::none_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetter(); });
}

std::vector<std::string> EnglishLeftovers::find(const ShownTexts& english,
                                                const ShownTexts& translated) const {
    std::vector<std::string> leftovers;
    for (const auto& [place, text] : translated) {
        const auto inEnglish = english.find(place);
        // A place found in one language only is skipped, as there is nothing to compare it with.
        if (inEnglish != english.end() && inEnglish->second == text && !isAllowed(text)) {
            leftovers.push_back(place + ": " + text);
        }
    }
    return leftovers;
}

ShownTexts visibleTexts(const QWidget& root) {
    ShownTexts texts;
    std::map<std::string, int> seen;
    const auto add = [&](const std::string& chain, const char* kind, const QString& text) {
        if (!text.isEmpty()) {
            texts[chain + " " + kind] = text.toStdString();
        }
    };
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) {
        // isVisibleTo ignores whether root itself is shown, so a window need not be on screen.
        if (child->isVisibleTo(&root)) {
            widgets.push_back(child);
        }
    }
    for (const QWidget* widget : widgets) {
        std::string chain = chainOf(root, widget);
        // The first widget with a chain keeps it plain, the second gets "#1", the third "#2";
        // without this, their texts would overwrite one another in the map.
        if (const int n = seen[chain]++; n > 0) {
            chain += "#" + std::to_string(n);
        }
        if (widget->isWindow()) {
            add(chain, "title", widget->windowTitle());
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            add(chain, "text", label->text());
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            add(chain, "text", button->text());
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) {
                add(chain, ("item " + std::to_string(i)).c_str(), combo->itemText(i));
            }
        }
        add(chain, "toolTip", widget->toolTip());
        add(chain, "accessibleName", widget->accessibleName());
    }
    return texts;
}

}  // namespace clatterly::test
