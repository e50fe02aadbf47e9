#pragma once

#include "base/ThreadedDispatcher.h"

namespace clatterly {

// Main-queue work on the Qt event loop of the application object.
class QtMainLoop final : public MainLoop {
  public:
    void post(Task task) override;
    bool isCurrentThread() const override;
};

}  // namespace clatterly
