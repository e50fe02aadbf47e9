/*
 * Turns the application's menu model into plain items that a tray host can draw, and numbers items
 * by key. makePlainMenu hands the model to a builder, which walks it row by row and calls itself
 * for submenus, giving each row a key and, where choosing it does something, a handler that calls
 * the controller. looksAlike compares two finished menus, so a rebuild that changes nothing
 * visible can be told from one that does. PlainMenuIds maps keys to numbers, which stay put over
 * rebuilds as long as a row gets the same key each time.
 */
#include "ui/PlainMenu.h"

#include "ui/LocalizedNumbers.h"
#include "ui/MenuBarController.h"

#include <cmath>
#include <set>

namespace clatterly {

namespace {

// Builds one level of the menu. Keys are made from what a row is (its action, its pack,
// its title for rows that only carry text) under the key of the submenu it is in; the
// rare repeat gets a counter, so that every key of one menu is different.
class Builder {
  public:
    explicit Builder(MenuBarController& controller)
        : controller_(controller), language_(controller.language()) {}

    // parent is the key prefix of this level. It is empty at the top and ends in a slash below it,
    // so keys can be appended directly.
    PlainMenu level(const MenuModel& model, const std::string& parent) {
        PlainMenu entries;
        std::set<std::string> used;
        int separators = 0;
        const auto add = [&](PlainMenuEntry entry) {
            std::string key = entry.key;
            // The first row keeps its bare key and repeats count from 2: three rows with the key
            // text/A become text/A, text/A#2 and text/A#3.
            for (int n = 2; !used.insert(key).second; ++n) {
                key = entry.key + "#" + std::to_string(n);
            }
            entry.key = std::move(key);
            entries.push_back(std::move(entry));
        };
        // The volume and pitch titles become the titles of their submenus of choices.
        const MenuItem* pendingHeader = nullptr;
        // A header is held back until the next row shows what it is for. Before a volume or pitch
        // row it is used up as that submenu's label; before another row, or at the end, it comes
        // out as a disabled item of its own.
        const auto flushHeader = [&] {
            if (pendingHeader != nullptr) {
                add({.key = parent + "header/" + pendingHeader->title,
                     .label = pendingHeader->title,
                     .isEnabled = false});
                pendingHeader = nullptr;
            }
        };
        for (const MenuItem& item : model) {
            if (item.kind != MenuItem::Kind::volumeRow && item.kind != MenuItem::Kind::pitchRow) {
                flushHeader();
            }
            switch (item.kind) {
                case MenuItem::Kind::enableRow:
                    // The handler copies item, so it does not need the model to stay alive, and it
                    // refers to the controller itself. Capturing this instead would leave it
                    // pointing at the builder, which is gone once makePlainMenu returns.
                    add({.key = parent + "switch",
                         .label = item.title,
                         .toggle = PlainMenuEntry::Toggle::checkmark,
                         .isOn = item.isOn,
                         .activate = [&controller = controller_, item] {
                             controller.activate(item);
                         }});
                    break;
                case MenuItem::Kind::separator:
                    add({.kind = PlainMenuEntry::Kind::separator,
                         .key = parent + "separator/" + std::to_string(++separators)});
                    break;
                case MenuItem::Kind::header:
                    pendingHeader = &item;
                    break;
                case MenuItem::Kind::volumeRow:
                    add(volumeChoices(item, pendingHeader, parent));
                    pendingHeader = nullptr;
                    break;
                case MenuItem::Kind::pitchRow:
                    add(pitchChoices(item, pendingHeader, parent));
                    pendingHeader = nullptr;
                    break;
                case MenuItem::Kind::action:
                    add(action(item, parent));
                    break;
            }
        }
        // A header that ends the model has no following row to release it.
        flushHeader();
        return entries;
    }

  private:
    PlainMenuEntry volumeChoices(const MenuItem& item, const MenuItem* header,
                                 const std::string& parent) {
        PlainMenuEntry submenu{.key = parent + "volume",
                               .label = header != nullptr ? header->title : "Volume"};
        // Only the listed steps can be marked, so the one nearest to the real volume is: 0.44
        // becomes 44, then 4.4 steps, rounded to 4, and 40 is on. Halves round up, so 45 marks 50.
        const int current = static_cast<int>(std::lround(item.volume * 100));
        const int nearest =
            static_cast<int>(std::lround(current / double(plainVolumeStep))) * plainVolumeStep;
        for (int percent = 0; percent <= 100; percent += plainVolumeStep) {
            submenu.children.push_back({.key = submenu.key + "/" + std::to_string(percent),
                                        .label = percentText(percent, language_),
                                        .toggle = PlainMenuEntry::Toggle::radio,
                                        .isOn = percent == nearest,
                                        .activate = [&controller = controller_, percent] {
                                            controller.changeVolume(percent / 100.0);
                                        }});
        }
        return submenu;
    }

    PlainMenuEntry pitchChoices(const MenuItem& item, const MenuItem* header,
                                const std::string& parent) {
        PlainMenuEntry submenu{.key = parent + "pitch",
                               .label = header != nullptr ? header->title : "Pitch"};
        // Each value is compared exactly, not by nearness as with the volume: a variation that is
        // not among pitchValues leaves every choice unmarked.
        for (float value : item.pitchValues) {
            // The key is the same in every language.
            submenu.children.push_back(
                {.key = submenu.key + "/" + pitchVariationText(value, AppLanguage::english),
                 .label = "± " + pitchVariationText(value, language_),
                 .toggle = PlainMenuEntry::Toggle::radio,
                 .isOn = value == item.pitchVariation,
                 .activate = [&controller = controller_, value] {
                     controller.selectPitchVariation(value);
                 }});
        }
        return submenu;
    }

    PlainMenuEntry action(const MenuItem& item, const std::string& parent) {
        PlainMenuEntry entry{.label = item.title,
                             .isEnabled = item.isEnabled,
                             .toggle = item.isCheckable ? PlainMenuEntry::Toggle::checkmark
                                                        : PlainMenuEntry::Toggle::none,
                             .isOn = item.isOn};
        // The order of these tests matters. A pack row that also has an action is named by its
        // pack, since rows sharing one action would otherwise differ only by a counter, which
        // depends on their position.
        if (!item.submenu.empty()) {
            // A brand's submenu is named by its category too: keyboard and mouse packs may
            // share a brand.
            std::string category;
            // The first row with a pack decides, and rows without one are passed over. If there is
            // none, the category stays empty and the key is made from the title alone.
            for (const MenuItem& row : item.submenu) {
                if (row.soundpack) {
                    category = row.soundpack->category + "/";
                    break;
                }
            }
            entry.key = parent + "menu/" + category + item.title;
            // The keys of the children start with this key: a pack in a brand's submenu gets
            // menu/keyboard/Brand/pack/keyboard/ and then its id.
            entry.children = level(item.submenu, entry.key + "/");
        } else if (item.soundpack) {
            entry.key =
                parent + "pack/" + item.soundpack->category + "/" + item.soundpack->id.toString();
        } else if (item.action != MenuAction::none) {
            entry.key = parent + "action/" + std::to_string(static_cast<int>(item.action));
        } else {
            entry.key = parent + "text/" + item.title;
        }
        if (item.action != MenuAction::none) {
            entry.activate = [&controller = controller_, item] { controller.activate(item); };
        }
        return entry;
    }

    MenuBarController& controller_;
    AppLanguage language_;
};

}  // namespace

// Walks the whole subtree, as looksAlike calls back into this method for each child. The handlers
// are left out because std::function objects cannot be compared with each other.
bool PlainMenuEntry::looksLike(const PlainMenuEntry& other) const {
    return kind == other.kind && key == other.key && label == other.label &&
           isEnabled == other.isEnabled && toggle == other.toggle && isOn == other.isOn &&
           looksAlike(children, other.children);
}

bool looksAlike(const PlainMenu& a, const PlainMenu& b) {
    // Has to come before the loop, which indexes b by the size of a.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i].looksLike(b[i])) {
            return false;
        }
    }
    return true;
}

PlainMenu makePlainMenu(const MenuModel& model, MenuBarController& controller) {
    return Builder(controller).level(model, "");
}

int PlainMenuIds::idFor(const std::string& key) {
    // try_emplace stores next_ only for a new key and otherwise finds the number already there, so
    // next_ moves on just when a number was used: the keys a, b, a get 1, 2, 1. Entries are not
    // removed, which keeps a number from passing to another key.
    const auto [found, added] = ids_.try_emplace(key, next_);
    if (added) {
        ++next_;
    }
    return found->second;
}

}  // namespace clatterly
