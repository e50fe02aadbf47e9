#pragma once

#include "base/Result.h"

namespace clatterly {

// Starts Clatterly when the user logs in. A failure's message is fit to show to a person.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual Status setEnabled(bool enabled) = 0;
};

}  // namespace clatterly
