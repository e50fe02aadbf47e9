#include "soundpacks/SoundpackRegistry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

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

const json* member(const json& object, const std::string& name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const json& required(const json& object, const std::string& parent, const std::string& name) {
    const json* value = member(object, name);
    if (value == nullptr) {
        throw DecodeFailure{"missing required member " + memberPath(parent, name)};
    }
    return *value;
}

[[noreturn]] void wrongType(const std::string& path, const char* expected, const json& found) {
    throw DecodeFailure{"member " + path + " must be " + expected + ", found " + found.type_name()};
}

std::string requiredString(const json& object, const std::string& parent, const std::string& name) {
    const json& value = required(object, parent, name);
    if (!value.is_string()) {
        wrongType(memberPath(parent, name), "string", value);
    }
    return value.get<std::string>();
}

const json& requiredObject(const json& object, const std::string& parent, const std::string& name) {
    const json& value = required(object, parent, name);
    if (!value.is_object()) {
        wrongType(memberPath(parent, name), "object", value);
    }
    return value;
}

bool requiredBool(const json& object, const std::string& parent, const std::string& name) {
    const json& value = required(object, parent, name);
    if (!value.is_boolean()) {
        wrongType(memberPath(parent, name), "boolean", value);
    }
    return value.get<bool>();
}

int64_t requiredInteger(const json& object, const std::string& parent, const std::string& name) {
    const json& value = required(object, parent, name);
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    wrongType(memberPath(parent, name), "an integer", value);
}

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
        wrongType(path, "object", value);
    }
    SoundpackRegistryEntry entry;
    const std::string idText = requiredString(value, path, "id");
    const std::optional<Uuid> id = Uuid::parse(idText);
    if (!id) {
        throw DecodeFailure{"member " + memberPath(path, "id") + " is not a UUID: \"" + idText +
                            "\""};
    }
    entry.id = *id;

    const std::string metadataPath = memberPath(path, "metadata");
    const json& metadata = requiredObject(value, path, "metadata");
    entry.metadata.name = requiredString(metadata, metadataPath, "name");
    entry.metadata.brand = requiredString(metadata, metadataPath, "brand");
    entry.metadata.author = requiredString(metadata, metadataPath, "author");
    entry.metadata.supportsKeyUp = requiredBool(metadata, metadataPath, "supportsKeyUp");

    const json& content = requiredObject(value, path, "content");
    entry.content.path = requiredString(content, memberPath(path, "content"), "path");

    const std::string downloadPath = memberPath(path, "download");
    const json& download = requiredObject(value, path, "download");
    entry.download.url = requiredString(download, downloadPath, "url");
    entry.download.size = requiredInteger(download, downloadPath, "size");
    if (const json* sha256 = member(download, "sha256")) {
        if (!sha256->is_string() || !isSha256Text(sha256->get<std::string>())) {
            throw DecodeFailure{"member " + memberPath(downloadPath, "sha256") +
                                " must be 64 hexadecimal digits"};
        }
        entry.download.sha256 = lowercase(sha256->get<std::string>());
    }

    const std::string licensePath = memberPath(path, "license");
    const json& license = requiredObject(value, path, "license");
    entry.license.type = requiredString(license, licensePath, "type");
    entry.license.url = requiredString(license, licensePath, "url");

    entry.category = category;
    return entry;
}

std::vector<SoundpackRegistryEntry> decodeList(const json& categories, const std::string& name) {
    const std::string path = memberPath("\"soundpacks\"", name);
    const json* list = member(categories, name);
    if (list == nullptr) {
        return {};
    }
    if (!list->is_array()) {
        wrongType(path, "array", *list);
    }
    std::vector<SoundpackRegistryEntry> entries;
    for (size_t i = 0; i < list->size(); ++i) {
        entries.push_back(decodeEntry((*list)[i], path + "[" + std::to_string(i) + "]", name));
    }
    return entries;
}

SoundpackManifest decode(const json& root) {
    if (!root.is_object()) {
        throw DecodeFailure{std::string("the top level must be object, found ") + root.type_name()};
    }
    SoundpackManifest manifest;
    manifest.version = requiredString(root, "", "version");
    manifest.lastUpdated = requiredString(root, "", "lastUpdated");
    const json& categories = requiredObject(root, "", "soundpacks");
    manifest.soundpacks.keyboard = decodeList(categories, "keyboard");
    manifest.soundpacks.mouse = decodeList(categories, "mouse");
    return manifest;
}

Error decodeError(const std::string& reason) {
    return {soundpackManifestErrorDomain, 1,
            "The soundpack catalogue could not be read: " + reason + "."};
}

}  // namespace

Result<SoundpackManifest> decodeSoundpackManifest(std::string_view bytes) {
    json root;
    try {
        root = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception&) {
        return decodeError("it is not valid JSON");
    }
    try {
        return decode(root);
    } catch (const DecodeFailure& failure) {
        return decodeError(failure.description);
    }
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
