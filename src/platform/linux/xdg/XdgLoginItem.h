#pragma once

#include "platform/LoginItem.h"

namespace clatterly {

// The login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/clatterly.desktop,
// whose Exec line is the running program's absolute path.
class XdgLoginItem final : public LoginItem {
  public:
    std::string setEnabled(bool enabled) override;
};

}  // namespace clatterly
