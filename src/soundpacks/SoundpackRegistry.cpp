#include "soundpacks/SoundpackRegistry.h"

#include "base/JsonFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace clatterly {

using nlohmann::json;

namespace {

bool isSha256Text(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

SoundpackRegistryEntry decodeEntry(const json& value, const std::string& path,
                                   const std::string& category) {
    if (!value.is_object()) {
        throwWrongJsonType(path, "object", value);
    }
    SoundpackRegistryEntry entry;
    const std::string idText = requiredJsonString(value, path, "id");
    const std::optional<Uuid> id = Uuid::parse(idText);
    if (!id) {
        throw JsonFieldError{"member " + jsonMemberPath(path, "id") + " is not a UUID: \"" +
                             idText + "\""};
    }
    entry.id = *id;

    const std::string metadataPath = jsonMemberPath(path, "metadata");
    const json& metadata = requiredJsonObject(value, path, "metadata");
    entry.metadata.name = requiredJsonString(metadata, metadataPath, "name");
    entry.metadata.brand = requiredJsonString(metadata, metadataPath, "brand");
    entry.metadata.author = requiredJsonString(metadata, metadataPath, "author");
    entry.metadata.supportsKeyUp = requiredJsonBool(metadata, metadataPath, "supportsKeyUp");

    const json& content = requiredJsonObject(value, path, "content");
    entry.content.path = requiredJsonString(content, jsonMemberPath(path, "content"), "path");

    const std::string downloadPath = jsonMemberPath(path, "download");
    const json& download = requiredJsonObject(value, path, "download");
    entry.download.url = requiredJsonString(download, downloadPath, "url");
    entry.download.size = requiredJsonInteger(download, downloadPath, "size");
    if (const json* sha256 = jsonMember(download, "sha256")) {
        if (!sha256->is_string() || !isSha256Text(sha256->get<std::string>())) {
            throw JsonFieldError{"member " + jsonMemberPath(downloadPath, "sha256") +
                                 " must be 64 hexadecimal digits"};
        }
        entry.download.sha256 = lowercase(sha256->get<std::string>());
    }

    const std::string licensePath = jsonMemberPath(path, "license");
    const json& license = requiredJsonObject(value, path, "license");
    entry.license.type = requiredJsonString(license, licensePath, "type");
    entry.license.url = requiredJsonString(license, licensePath, "url");

    entry.category = category;
    return entry;
}

std::vector<SoundpackRegistryEntry> decodeList(const json& categories, const std::string& name) {
    const std::string path = jsonMemberPath("\"soundpacks\"", name);
    const json* list = jsonMember(categories, name);
    if (list == nullptr) {
        return {};
    }
    if (!list->is_array()) {
        throwWrongJsonType(path, "array", *list);
    }
    std::vector<SoundpackRegistryEntry> entries;
    for (size_t i = 0; i < list->size(); ++i) {
        entries.push_back(decodeEntry((*list)[i], path + "[" + std::to_string(i) + "]", name));
    }
    return entries;
}

SoundpackManifest decode(const json& root) {
    requireJsonObjectAtTop(root);
    SoundpackManifest manifest;
    manifest.version = requiredJsonString(root, "", "version");
    manifest.lastUpdated = requiredJsonString(root, "", "lastUpdated");
    const json& categories = requiredJsonObject(root, "", "soundpacks");
    manifest.soundpacks.keyboard =
        decodeList(categories, std::string(soundpackRoleName(SoundpackRole::Keyboard)));
    manifest.soundpacks.mouse =
        decodeList(categories, std::string(soundpackRoleName(SoundpackRole::Mouse)));
    return manifest;
}

}  // namespace

Result<SoundpackManifest> decodeSoundpackManifest(std::string_view bytes) {
    return decodeJson<SoundpackManifest, Error>(bytes, decode, [](const JsonFieldError& failure) {
        return Error{
            soundpackManifestErrorDomain, 1,
            "The soundpack catalogue could not be read: " +
                (failure.notJson ? std::string("it is not valid JSON") : failure.description) +
                "."};
    });
}

std::string formattedDownloadSize(const SoundpackRegistryEntry& entry) {
    const double kb = static_cast<double>(entry.download.size) / 1024.0;
    char text[64];
    if (kb >= 1024) {
        std::snprintf(text, sizeof text, "%.1f MB", kb / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f KB", kb);
    }
    return text;
}

}  // namespace clatterly
