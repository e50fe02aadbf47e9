/*
 * Turns the bytes of a Mechvibes config.json into a MechvibesPack and maps its key codes to the
 * engine's key names. The decoding helpers throw Failure at the first fault, and
 * decodeMechvibesConfig turns that into an Error, so its callers get a Result. A key name is found
 * in two steps, first the Linux code, then the caller's translator and the engine's name table.
 * The pack id is hashed from text alone, and no state is kept between calls.
 */
#include "soundpacks/MechvibesPack.h"

#include "base/JsonFields.h"
#include "engine/KeyNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace clatterly {

using nlohmann::json;

namespace {

// Linux key codes of the keys that libuiohook writes with the E0 prefix, by their set-1
// code. Literal numbers: the core includes no input header.
struct E0Key {
    int64_t setOneCode;
    uint16_t linuxCode;
};
// Searched by the low byte left once a prefix is taken off. Each set-1 code appears once, so the
// order of the entries does not matter.
constexpr E0Key kE0Keys[] = {
    {0x1C, 96},   // keypad Enter
    {0x1D, 97},   // right Ctrl
    {0x35, 98},   // keypad /
    {0x37, 99},   // Print Screen
    {0x38, 100},  // right Alt
    {0x47, 102},  // Home
    {0x48, 103},  // Up
    {0x49, 104},  // Page Up
    {0x4B, 105},  // Left
    {0x4D, 106},  // Right
    {0x4F, 107},  // End
    {0x50, 108},  // Down
    {0x51, 109},  // Page Down
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // left Super
    {0x5C, 126},  // right Super
    {0x5D, 127},  // Menu
};

// The basic block of set 1 (Escape 1 ... F12 88) has the Linux numbering.
constexpr int64_t kLastBasicCode = 88;
constexpr int64_t kE0Prefix = 0x0E00;
constexpr int64_t kArrowPrefix = 0xE000;

// Carries the reason from a helper up to decodeMechvibesConfig, the one place that catches it.
struct Failure {
    std::string message;
};

// A missing member gives empty text, not a failure, so the caller decides whether it is required:
// "name" is, "author" is not.
std::string memberText(const json& object, const char* name) {
    const json* value = jsonMember(object, name);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_string()) {
        throw Failure{std::string("\"") + name + "\" must be a string"};
    }
    return value->get<std::string>();
}

// Mechvibes writes ids as strings, but some packs have plain numbers.
std::string idText(const json& config) {
    const json* id = jsonMember(config, "id");
    if (id == nullptr) {
        throw Failure{"\"id\" is missing"};
    }
    if (id->is_string()) {
        return id->get<std::string>();
    }
    if (id->is_number_integer()) {
        return std::to_string(id->get<int64_t>());
    }
    throw Failure{"\"id\" must be a string"};
}

// The whole key must be digits. from_chars reports an empty key or one too large for int64_t, the
// end check rejects trailing text such as "30a", and the sign check rejects "-5". Leading zeros
// pass, so "030" gives 30.
int64_t parseCode(const std::string& key) {
    int64_t code = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), code);
    if (error != std::errc{} || end != key.data() + key.size() || code < 0) {
        throw Failure{"key \"" + key + "\" in \"defines\" is not a key code"};
    }
    return code;
}

// Zero is allowed for both numbers, and the end of the sound file is not known here, so [100, 50]
// is accepted as 100 ms to 150 ms whatever the file's length.
MechvibesPack::Slice parseSlice(const std::string& key, const json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
        throw Failure{"key " + key + " in \"defines\" must be [start_ms, duration_ms]"};
    }
    const double start = value[0].get<double>();
    const double duration = value[1].get<double>();
    if (!std::isfinite(start) || !std::isfinite(duration) || start < 0 || duration < 0) {
        throw Failure{"key " + key + " in \"defines\" has a negative or invalid slice"};
    }
    return {start, duration};
}

MechvibesPack decode(std::string_view bytes) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before anything else is read.
    const json config = json::parse(bytes, nullptr, false);
    if (config.is_discarded()) {
        throw Failure{"config.json is not valid JSON"};
    }
    if (!config.is_object()) {
        throw Failure{"config.json must hold a JSON object"};
    }
    MechvibesPack pack;
    pack.id = idText(config);
    pack.name = memberText(config, "name");
    if (pack.name.empty()) {
        throw Failure{"\"name\" is missing"};
    }
    pack.author = memberText(config, "author");

    // The type is settled before "defines" is read, because it decides what shape each value must
    // have.
    const std::string type = memberText(config, "key_define_type");
    if (type == "single") {
        pack.defineType = MechvibesPack::DefineType::Single;
        pack.sound = memberText(config, "sound");
        if (pack.sound.empty()) {
            throw Failure{"\"sound\" is missing from a \"single\" pack"};
        }
    } else if (type == "multi") {
        pack.defineType = MechvibesPack::DefineType::Multi;
    } else if (type.empty()) {
        throw Failure{"\"key_define_type\" is missing"};
    } else {
        throw Failure{"\"key_define_type\" must be \"single\" or \"multi\", found \"" + type +
                      "\""};
    }

    // Optional: a value that is not a boolean is ignored and the flag stays false.
    if (const json* numpad = jsonMember(config, "includes_numpad");
        numpad != nullptr && numpad->is_boolean()) {
        pack.includesNumpad = numpad->get<bool>();
    }

    const json* defines = jsonMember(config, "defines");
    if (defines == nullptr || !defines->is_object()) {
        throw Failure{"\"defines\" is missing or not an object"};
    }
    // Keys are numbers: "30", "030" and "0030" are one code, and a code has one define
    // (the one written plainly, else the first in text order), so a pack cannot multiply
    // its sounds by spelling a key many ways.
    std::map<int64_t, std::pair<bool, MechvibesPack::Define>> byCode;
    for (const auto& [key, value] : defines->items()) {
        // The key is parsed before the null check, so a malformed key fails the pack even when its
        // value is null.
        MechvibesPack::Define define{parseCode(key), std::nullopt, std::nullopt};
        if (value.is_null()) {
            continue;  // a key the pack leaves silent
        }
        if (pack.defineType == MechvibesPack::DefineType::Single) {
            define.slice = parseSlice(key, value);
        } else {
            if (!value.is_string()) {
                throw Failure{"key " + key + " in \"defines\" must name a file"};
            }
            define.file = value.get<std::string>();
            if (define.file->empty()) {
                continue;
            }
        }
        // Plain means written without leading zeros: "30" equals to_string(30), "030" does not.
        const bool plain = key == std::to_string(define.code);
        // Items come in text order, so "0030" is stored first, "030" is dropped, and "30" then
        // replaces the stored one because it is plain. The define is copied in here, which leaves
        // it intact for the move below.
        const auto [it, isNew] = byCode.try_emplace(define.code, plain, define);
        if (!isNew && plain && !it->second.first) {
            it->second = {plain, std::move(define)};
        }
    }
    // The map is ordered by code, which gives the ascending order that the header promises for
    // defines.
    for (auto& [code, entry] : byCode) {
        pack.defines.push_back(std::move(entry.second));
    }
    return pack;
}

// One FNV-1a run. The hash so far is a parameter, so a call can continue from the result of
// another. Reading bytes as unsigned keeps values from 0x80 up from being sign-extended into the
// upper bits.
uint64_t fnv1a(uint64_t hash, std::string_view text) {
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

Error mechvibesError(std::string message) {
    return {mechvibesErrorDomain, 1, std::move(message)};
}

Result<MechvibesPack> decodeMechvibesConfig(std::string_view bytes) {
    try {
        return decode(bytes);
    } catch (const Failure& failure) {
        return mechvibesError(failure.message);
    } catch (const json::exception& error) {
        // Covers what the explicit checks do not, so that no JSON library exception leaves this
        // function.
        return mechvibesError(std::string("config.json cannot be read: ") + error.what());
    }
}

bool looksLikeMechvibesConfig(std::string_view bytes) {
    const json config = json::parse(bytes, nullptr, false);
    // Text that does not parse gives a discarded value, which is no object, so the answer is
    // false.
    return config.is_object() && config.contains("defines") && !config.contains("sounds");
}

std::optional<uint16_t> linuxCodeForMechvibesCode(int64_t code) {
    if (code >= 1 && code <= kLastBasicCode) {
        return static_cast<uint16_t>(code);
    }
    // Stays -1, which matches no table entry, when the code has neither prefix. With one, 0x0E1D
    // leaves 0x1D and gives 97, and 0xE048 leaves 0x48 and gives 103.
    int64_t setOneCode = -1;
    if (code > kE0Prefix && code < kE0Prefix + 0x100) {
        setOneCode = code - kE0Prefix;
    } else if (code > kArrowPrefix && code < kArrowPrefix + 0x100) {
        setOneCode = code - kArrowPrefix;
    }
    for (const E0Key& key : kE0Keys) {
        if (key.setOneCode == setOneCode) {
            return key.linuxCode;
        }
    }
    return std::nullopt;
}

std::optional<std::string> keyNameForMechvibesCode(int64_t code,
                                                   const LinuxKeyCodeTranslator& translate) {
    const auto linuxCode = linuxCodeForMechvibesCode(code);
    if (!linuxCode) {
        return std::nullopt;
    }
    const auto keyCode = translate(*linuxCode);
    if (!keyCode) {
        return std::nullopt;
    }
    const std::string& name = keyNameForKeyCode(*keyCode);
    // "default" counts as having no name of its own, so such a key is left out instead of being
    // given that entry.
    if (name == "default") {
        return std::nullopt;
    }
    return name;
}

// Changing the text, the seeds or the byte order would give known packs new ids, and importing one
// again would no longer replace the installed copy.
Uuid mechvibesPackUuid(std::string_view id, std::string_view name) {
    std::string text = "mechvibes";
    // The zero byte keeps the fields apart: without it, id "ab" with name "c" would hash like id
    // "a" with name "bc".
    text += '\0';
    text += id;
    text += '\0';
    text += name;
    const uint64_t high = fnv1a(0xcbf29ce484222325ULL, text);
    // The second half uses another seed and a suffix, so that it differs from the first half over
    // the same text.
    const uint64_t low = fnv1a(fnv1a(0x84222325cbf29ce4ULL, text), "clatterly");
    Uuid uuid;
    for (int i = 0; i < 8; ++i) {
        // Highest byte first: i = 0 shifts by 56, i = 7 by 0.
        uuid.bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
        uuid.bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    // Done after the copy, since these bits overwrite hash bits: 0x5A in byte 6 becomes 0x8A.
    uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x80);  // version 8
    uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC variant
    return uuid;
}

}  // namespace clatterly
