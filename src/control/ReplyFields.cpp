/*
 * Reads typed fields from a JSON reply without failing on bad ones. A missing or null field gives
 * the fallback; a wrong type does too, but also clears a flag shared by the reader and all nested
 * readers made from it.
 */
#include "control/ReplyFields.h"

namespace clatterly {

using nlohmann::json;

ReplyFields::ReplyFields(const json& reply) : ReplyFields(reply, std::make_shared<bool>(true)) {}

ReplyFields::ReplyFields(const json& reply, std::shared_ptr<bool> understood)
    : reply_(reply), understood_(std::move(understood)) {
    if (!reply_.is_object()) {
        *understood_ = false;
    }
}

const json* ReplyFields::field(const char* key, json::value_t wanted) const {
    if (!reply_.is_object()) {
        return nullptr;
    }
    const auto it = reply_.find(key);
    if (it == reply_.end() || it->is_null()) {
        return nullptr;
    }
    // Any integer will do for a number.
    const bool matches =
        wanted == json::value_t::number_integer ? it->is_number_integer() : it->type() == wanted;
    if (!matches) {
        *understood_ = false;
        return nullptr;
    }
    return &*it;
}

std::string ReplyFields::text(const char* key, const std::string& fallback) const {
    const json* value = field(key, json::value_t::string);
    return value != nullptr ? value->get<std::string>() : fallback;
}

bool ReplyFields::flag(const char* key, bool fallback) const {
    const json* value = field(key, json::value_t::boolean);
    return value != nullptr ? value->get<bool>() : fallback;
}

long long ReplyFields::number(const char* key, long long fallback) const {
    const json* value = field(key, json::value_t::number_integer);
    if (value == nullptr) {
        return fallback;
    }
    // 9223372036854775808 is one above LLONG_MAX and would turn negative when converted, so it
    // counts as not understood.
    if (value->is_number_unsigned() &&
        value->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
        *understood_ = false;
        return fallback;
    }
    return value->get<long long>();
}

std::optional<ReplyFields> ReplyFields::object(const char* key) const {
    const json* value = field(key, json::value_t::object);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Passing the flag on lets a bad field deep inside mark the whole reply.
    return ReplyFields(*value, understood_);
}

}  // namespace clatterly
