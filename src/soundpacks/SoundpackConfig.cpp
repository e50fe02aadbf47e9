#include "soundpacks/SoundpackConfig.h"

#include "base/JsonFields.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace clatterly {

using nlohmann::json;

namespace {

std::vector<std::string> requiredStringArray(const json& object, const std::string& parent,
                                             const std::string& name) {
    const json& array = requiredJsonMember(object, parent, name, json::value_t::array);
    std::vector<std::string> result;
    result.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
        if (!array[i].is_string()) {
            throw JsonFieldError{"element " + std::to_string(i) + " of " +
                                 jsonMemberPath(parent, name) + " must be string, found " +
                                 array[i].type_name()};
        }
        result.push_back(array[i].get<std::string>());
    }
    return result;
}

SoundpackConfig decode(const json& root) {
    requireJsonObjectAtTop(root);
    SoundpackConfig config;

    const std::string idText = requiredJsonString(root, "", "id");
    const std::optional<Uuid> id = Uuid::parse(idText);
    if (!id) {
        throw JsonFieldError{"member \"id\" is not a UUID: \"" + idText + "\""};
    }
    config.id = *id;

    const json& metadata = requiredJsonObject(root, "", "metadata");
    const std::string metadataPath = "\"metadata\"";
    config.metadata.name = requiredJsonString(metadata, metadataPath, "name");
    config.metadata.brand = requiredJsonString(metadata, metadataPath, "brand");
    config.metadata.author = requiredJsonString(metadata, metadataPath, "author");
    if (const json* category =
            optionalJsonMember(metadata, metadataPath, "category", json::value_t::string)) {
        config.metadata.category = category->get<std::string>();
    }
    if (const json* supportsKeyUp =
            optionalJsonMember(metadata, metadataPath, "supportsKeyUp", json::value_t::boolean)) {
        config.metadata.supportsKeyUp = supportsKeyUp->get<bool>();
    }

    const json& license = requiredJsonObject(root, "", "license");
    config.license.type = requiredJsonString(license, "\"license\"", "type");
    config.license.url = requiredJsonString(license, "\"license\"", "url");

    const json& sounds = requiredJsonObject(root, "", "sounds");
    for (const auto& [keyName, entry] : sounds.items()) {
        const std::string entryPath = jsonMemberPath("\"sounds\"", keyName);
        if (!entry.is_object()) {
            throwWrongJsonType(entryPath, "object", entry);
        }
        KeySound keySound;
        keySound.down = requiredStringArray(entry, entryPath, "down");
        keySound.up = requiredStringArray(entry, entryPath, "up");
        config.sounds.insert_or_assign(keyName, std::move(keySound));
    }
    return config;
}

}  // namespace

Result<SoundpackConfig> decodeSoundpackConfig(std::string_view bytes) {
    return decodeJson<SoundpackConfig, Error>(bytes, decode, [](const JsonFieldError& failure) {
        return Error{soundpackConfigErrorDomain, 1,
                     (failure.notJson ? "the data is not valid JSON: " : "") + failure.description};
    });
}

}  // namespace clatterly
