#pragma once

#include "platform/LoginItem.h"

#include <string>

namespace clatterly {

// The login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/clatterly.desktop,
// whose Exec line is the running program's absolute path.
class XdgLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool enabled) override;
};

// The value of a desktop entry's Exec key that runs `program` with no arguments, escaped as
// desktop entries require: the path is one quoted argument (", `, $ and \ escaped), a
// literal % is written %%, and then the string escapes of every value apply (\ becomes
// \\, control characters \n, \t, \r).
std::string desktopEntryExec(const std::string& program);

// The GenericName and Comment lines of Clatterly's desktop entries, English first and then
// the translations ("Comment[de]=…"), one per line.
std::string desktopEntryDescriptionLines();

}  // namespace clatterly
