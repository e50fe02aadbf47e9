#pragma once

#include "app/SingleInstance.h"
#include "base/LifetimeGuard.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace clatterly {

class AppContext;
class AppDelegate;

// What the running Clatterly does for requests of other processes of its user (see
// control/InstanceChannel.h): imports archives a second start hands over and the packs of
// clatterlyctl import, runs
// clatterlyctl's commands exactly as the command pipe does, and reports its status.
// Main thread only.
class InstanceRequests {
  public:
    InstanceRequests(AppContext& context, AppDelegate& delegate);
    ~InstanceRequests() { lifetime_.invalidate(); }

    InstanceRequests(const InstanceRequests&) = delete;
    InstanceRequests& operator=(const InstanceRequests&) = delete;

    // What a second start without files does to the running one (bring a window forward,
    // once there is one). Nothing by default.
    void setActivationHandler(std::function<void()> handler) { activate_ = std::move(handler); }
    // What clatterlyctl quit does: ends the program, after the reply has gone out.
    void setQuitHandler(std::function<void()> handler) { quit_ = std::move(handler); }

    void handle(const nlohmann::json& request, const SingleInstance::Responder& respond);

    nlohmann::json status();

  private:
    nlohmann::json openFiles(const nlohmann::json& request);
    // Imports one pack and answers once it is in (or why it is not).
    void importFile(const nlohmann::json& request, const SingleInstance::Responder& respond);
    std::string outputDeviceName();

    AppContext& context_;
    AppDelegate& delegate_;
    std::function<void()> activate_;
    std::function<void()> quit_;
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
