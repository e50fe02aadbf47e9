#pragma once

#include "base/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace clatterly {

// Reading the members of a decoded JSON document, each as the type it must have. The readers
// throw JsonFieldError with a sentence fit for a log line; a decoder catches it at its
// boundary and returns it as its own error. A member that is null counts as absent.
struct JsonFieldError {
    std::string description;
    // Set by decodeJson where the bytes are no JSON at all; the description is the parser's.
    bool notJson = false;
};

// How a member is named in an error: "name" at the top, parent/"name" below it.
std::string jsonMemberPath(const std::string& parent, const std::string& name);

// The member, or nullptr when it is absent or null.
const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view name);

// Throws "member <path> must be <expected>, found <type of found>".
[[noreturn]] void throwWrongJsonType(const std::string& path, const std::string& expected,
                                     const nlohmann::json& found);

// Throws "the top level must be object, found <type>" unless `root` is an object.
void requireJsonObjectAtTop(const nlohmann::json& root);

// The member; throws "missing required member <path>" when it is absent or null.
const nlohmann::json& requiredJsonMember(const nlohmann::json& object, const std::string& parent,
                                         const std::string& name);

// The member when it has `type`; throws when it is absent or null, or of another type.
const nlohmann::json& requiredJsonMember(const nlohmann::json& object, const std::string& parent,
                                         const std::string& name, nlohmann::json::value_t type);

// The member when present; nullptr when absent or null; throws when it has another type.
const nlohmann::json* optionalJsonMember(const nlohmann::json& object, const std::string& parent,
                                         const std::string& name, nlohmann::json::value_t type);

std::string requiredJsonString(const nlohmann::json& object, const std::string& parent,
                               const std::string& name);
const nlohmann::json& requiredJsonObject(const nlohmann::json& object, const std::string& parent,
                                         const std::string& name);
bool requiredJsonBool(const nlohmann::json& object, const std::string& parent,
                      const std::string& name);
// Any JSON integer that fits 64 signed bits; otherwise "must be an integer".
int64_t requiredJsonInteger(const nlohmann::json& object, const std::string& parent,
                            const std::string& name);

// Parses `bytes` as one JSON document and decodes it with `decode`, which reads it with the
// readers above. Returns what `decode` returns; where the bytes are not JSON or a reader
// threw, the error `fail` makes of the JsonFieldError. (nlohmann's parser keeps the last
// occurrence of a repeated member name.)
template <class Value, class Error, class Decode, class Fail>
Result<Value, Error> decodeJson(std::string_view bytes, Decode&& decode, Fail&& fail) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& error) {
        return fail(JsonFieldError{error.what(), true});
    }
    try {
        return decode(root);
    } catch (const JsonFieldError& failure) {
        return fail(failure);
    }
}

}  // namespace clatterly
