#include "soundpacks/SoundpackConfig.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace clatterly {

using nlohmann::json;

namespace {

// Thrown inside the decoder only; turned into an Error at the boundary.
struct DecodeFailure {
    std::string description;
};

std::string memberPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? "\"" + name + "\"" : parent + "/\"" + name + "\"";
}

const char* typeName(const json& value) {
    return value.type_name();
}

// The member of `object`, or nullptr when absent or null.
const json* member(const json& object, const std::string& name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const json& requiredMember(const json& object, const std::string& parent, const std::string& name,
                           json::value_t type) {
    const json* value = member(object, name);
    const std::string path = memberPath(parent, name);
    if (value == nullptr) {
        throw DecodeFailure{"missing required member " + path};
    }
    if (value->type() != type) {
        throw DecodeFailure{"member " + path + " must be " + json(type).type_name() + ", found " +
                            typeName(*value)};
    }
    return *value;
}

std::string requiredString(const json& object, const std::string& parent, const std::string& name) {
    return requiredMember(object, parent, name, json::value_t::string).get<std::string>();
}

const json& requiredObject(const json& object, const std::string& parent, const std::string& name) {
    return requiredMember(object, parent, name, json::value_t::object);
}

std::vector<std::string> requiredStringArray(const json& object, const std::string& parent,
                                             const std::string& name) {
    const json& array = requiredMember(object, parent, name, json::value_t::array);
    std::vector<std::string> result;
    result.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
        if (!array[i].is_string()) {
            throw DecodeFailure{"element " + std::to_string(i) + " of " + memberPath(parent, name) +
                                " must be string, found " + typeName(array[i])};
        }
        result.push_back(array[i].get<std::string>());
    }
    return result;
}

SoundpackConfig decode(const json& root) {
    if (!root.is_object()) {
        throw DecodeFailure{std::string("the top level must be object, found ") + typeName(root)};
    }
    SoundpackConfig config;

    const std::string idText = requiredString(root, "", "id");
    const std::optional<Uuid> id = Uuid::parse(idText);
    if (!id) {
        throw DecodeFailure{"member \"id\" is not a UUID: \"" + idText + "\""};
    }
    config.id = *id;

    const json& metadata = requiredObject(root, "", "metadata");
    const std::string metadataPath = "\"metadata\"";
    config.metadata.name = requiredString(metadata, metadataPath, "name");
    config.metadata.brand = requiredString(metadata, metadataPath, "brand");
    config.metadata.author = requiredString(metadata, metadataPath, "author");
    if (const json* category = member(metadata, "category")) {
        if (!category->is_string()) {
            throw DecodeFailure{"member \"metadata\"/\"category\" must be string, found " +
                                std::string(typeName(*category))};
        }
        config.metadata.category = category->get<std::string>();
    }
    if (const json* supportsKeyUp = member(metadata, "supportsKeyUp")) {
        if (!supportsKeyUp->is_boolean()) {
            throw DecodeFailure{"member \"metadata\"/\"supportsKeyUp\" must be boolean, found " +
                                std::string(typeName(*supportsKeyUp))};
        }
        config.metadata.supportsKeyUp = supportsKeyUp->get<bool>();
    }

    const json& license = requiredObject(root, "", "license");
    config.license.type = requiredString(license, "\"license\"", "type");
    config.license.url = requiredString(license, "\"license\"", "url");

    const json& sounds = requiredObject(root, "", "sounds");
    for (const auto& [keyName, entry] : sounds.items()) {
        const std::string entryPath = memberPath("\"sounds\"", keyName);
        if (!entry.is_object()) {
            throw DecodeFailure{"member " + entryPath + " must be object, found " +
                                typeName(entry)};
        }
        KeySound keySound;
        keySound.down = requiredStringArray(entry, entryPath, "down");
        keySound.up = requiredStringArray(entry, entryPath, "up");
        config.sounds.insert_or_assign(keyName, std::move(keySound));
    }
    return config;
}

Error decodeError(std::string message) {
    return {soundpackConfigErrorDomain, 1, std::move(message)};
}

}  // namespace

Result<SoundpackConfig> decodeSoundpackConfig(std::string_view bytes) {
    json root;
    try {
        // nlohmann's parser keeps the last occurrence of a repeated member name.
        root = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& error) {
        return decodeError(std::string("the data is not valid JSON: ") + error.what());
    }
    try {
        return decode(root);
    } catch (const DecodeFailure& failure) {
        return decodeError(failure.description);
    }
}

}  // namespace clatterly
