#pragma once

#include <nlohmann/json.hpp>

#include <climits>
#include <memory>
#include <optional>
#include <string>

namespace clatterly {

// Reads the fields of a reply from the running Clatterly (see InstanceChannel.h), each as
// the type it must have. A missing or null field gives the fallback; a field of another
// type gives the fallback too and makes the whole reply not understood, which the caller
// reports as one line instead of showing half a status.
class ReplyFields {
  public:
    static constexpr const char* notUnderstood = "Clatterly gave an answer that is not understood";

    explicit ReplyFields(const nlohmann::json& reply);

    std::string text(const char* key, const std::string& fallback = "") const;
    bool flag(const char* key, bool fallback = false) const;
    long long number(const char* key, long long fallback = 0) const;
    // The fields of a nested object; nothing when it is missing or null. Its mistyped fields
    // count against this reply.
    std::optional<ReplyFields> object(const char* key) const;

    bool understood() const { return *understood_; }

  private:
    ReplyFields(const nlohmann::json& reply, std::shared_ptr<bool> understood);

    // The field when it is there; null when missing or null, and also when it has another
    // type than `wanted`, which is noted.
    const nlohmann::json* field(const char* key, nlohmann::json::value_t wanted) const;

    const nlohmann::json& reply_;
    std::shared_ptr<bool> understood_;
};

}  // namespace clatterly
