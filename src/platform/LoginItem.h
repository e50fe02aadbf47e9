#pragma once

#include <string>

namespace clatterly {

// Starts Clatterly when the user logs in. Returns an empty string on success, otherwise
// a readable reason.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual std::string setEnabled(bool enabled) = 0;
};

}  // namespace clatterly
