#pragma once

#include "ui/MenuModel.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clatterly {

class MenuBarController;

// One row of the menu in the form a tray host draws itself (over D-Bus): ordinary items
// only. The switch is a check box, the volume and the pitch are submenus of choices, and a
// section title is a greyed-out item.
struct PlainMenuEntry {
    enum class Kind { item, separator };
    enum class Toggle { none, checkmark, radio };

    Kind kind = Kind::item;
    // Names the row by what it is, not by where it stands: the same row has the same key
    // in every rebuild ("switch", "volume/40", "pack/keyboard/<id>"), so a host's click on
    // a row it read before a rebuild still finds it.
    std::string key;
    std::string label;
    bool isEnabled = true;
    Toggle toggle = Toggle::none;
    bool isOn = false;
    std::vector<PlainMenuEntry> children;
    // What choosing the row does; empty for rows that do nothing.
    std::function<void()> activate;

    // Equal when a host would show them alike, children included (handlers aside).
    bool looksLike(const PlainMenuEntry& other) const;
};

using PlainMenu = std::vector<PlainMenuEntry>;

bool looksAlike(const PlainMenu& a, const PlainMenu& b);

// The rows of `model` in the plain form; chosen rows go to `controller`, which must outlive
// the handlers.
PlainMenu makePlainMenu(const MenuModel& model, MenuBarController& controller);

// The volume choices of the plain form, in percent.
inline constexpr int plainVolumeStep = 10;

// Numbers the rows by their keys for the life of the process: a row keeps its number
// across rebuilds, and a number never passes to another row. Numbers start at 1 (0 stands
// for the menu itself, as D-Bus menus count).
class PlainMenuIds {
  public:
    int idFor(const std::string& key);

  private:
    std::map<std::string, int> ids_;
    int next_ = 1;
};

}  // namespace clatterly
