/*
 * Looks up members of a parsed JSON object and either hands back the value or throws a
 * JsonFieldError that names the member's path. The typed readers build on requiredJsonMember,
 * which in turn rests on jsonMember, so they treat null and absent alike. Returned references and
 * pointers lead into the caller's document and are valid only while it lives unchanged.
 */
#include "base/JsonFields.h"

#include <cstdint>

namespace clatterly {

using nlohmann::json;

// Only `name` gets quoted; `parent` must be a path this function already built, so "a" and then b
// give "a"/"b".
std::string jsonMemberPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? "\"" + name + "\"" : parent + "/\"" + name + "\"";
}

const json* jsonMember(const json& object, std::string_view name) {
    // On a value that is not an object, find() gives end(), so the member counts as absent instead
    // of raising a type error.
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

void throwWrongJsonType(const std::string& path, const std::string& expected, const json& found) {
    throw JsonFieldError{"member " + path + " must be " + expected + ", found " +
                         found.type_name()};
}

void requireJsonObjectAtTop(const json& root) {
    if (!root.is_object()) {
        throw JsonFieldError{std::string("the top level must be object, found ") +
                             root.type_name()};
    }
}

const json& requiredJsonMember(const json& object, const std::string& parent,
                               const std::string& name) {
    const json* value = jsonMember(object, name);
    if (value == nullptr) {
        throw JsonFieldError{"missing required member " + jsonMemberPath(parent, name)};
    }
    return *value;
}

const json& requiredJsonMember(const json& object, const std::string& parent,
                               const std::string& name, json::value_t type) {
    const json& value = requiredJsonMember(object, parent, name);
    if (value.type() != type) {
        // json(type) makes an empty value of the wanted type just to get its name for the message.
        throwWrongJsonType(jsonMemberPath(parent, name), json(type).type_name(), value);
    }
    return value;
}

const json* optionalJsonMember(const json& object, const std::string& parent,
                               const std::string& name, json::value_t type) {
    const json* value = jsonMember(object, name);
    if (value != nullptr && value->type() != type) {
        throwWrongJsonType(jsonMemberPath(parent, name), json(type).type_name(), *value);
    }
    return value;
}

std::string requiredJsonString(const json& object, const std::string& parent,
                               const std::string& name) {
    return requiredJsonMember(object, parent, name, json::value_t::string).get<std::string>();
}

const json& requiredJsonObject(const json& object, const std::string& parent,
                               const std::string& name) {
    return requiredJsonMember(object, parent, name, json::value_t::object);
}

bool requiredJsonBool(const json& object, const std::string& parent, const std::string& name) {
    return requiredJsonMember(object, parent, name, json::value_t::boolean).get<bool>();
}

int64_t requiredJsonInteger(const json& object, const std::string& parent,
                            const std::string& name) {
    const json& value = requiredJsonMember(object, parent, name);
    // is_number_integer() is true for unsigned storage as well, and the parser stores non-negative
    // numbers as unsigned, so this branch takes the signed ones, such as -5.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    // 9223372036854775807 still passes; one more would not fit and falls through to the error, as
    // does a float such as 5.0.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    throwWrongJsonType(jsonMemberPath(parent, name), "an integer", value);
}

}  // namespace clatterly
