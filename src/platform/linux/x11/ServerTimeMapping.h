#pragma once

#include <cstdint>
#include <optional>

namespace clatterly {

// Places the X server's event times (32-bit milliseconds of the server's own clock) on this
// process's monotonic clock, so that an event read late, after a stall of this program, still
// carries the time it happened. The server's clock may be another machine's, so its offset to
// ours is learned: every event arrives at or after its server time plus the offset, so the
// smallest (arrival - server time) seen on this connection is the offset. The server time
// wraps after 49 days; it is unwrapped against the previous event.
class ServerTimeMapping {
  public:
    // `serverTime` is the event's time field; `arrivalMs` is when it was read, on our clock.
    double toMonotonicMs(uint32_t serverTime, double arrivalMs) {
        if (!last_) {
            unwrapped_ = serverTime;
        } else {
            unwrapped_ += static_cast<int32_t>(serverTime - *last_);
        }
        last_ = serverTime;
        const double offset = arrivalMs - static_cast<double>(unwrapped_);
        if (!offset_ || offset < *offset_) {
            offset_ = offset;
        }
        return static_cast<double>(unwrapped_) + *offset_;
    }

  private:
    std::optional<uint32_t> last_;
    int64_t unwrapped_ = 0;
    std::optional<double> offset_;
};

}  // namespace clatterly
