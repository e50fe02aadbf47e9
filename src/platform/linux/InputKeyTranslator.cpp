/*
 * Wraps the Linux key table in a stateless function that gives nothing both for codes the table
 * lacks and for media keys.
 */
#include "platform/linux/InputKeyTranslator.h"

#include "platform/linux/LinuxKeyTable.h"

namespace clatterly {

std::function<std::optional<int64_t>(uint16_t linuxCode)> inputKeyTranslator() {
    return [](uint16_t linuxCode) -> std::optional<int64_t> {
        const auto mapping = linuxKeyMapping(linuxCode);
        if (!mapping || mapping->role == LinuxKeyMapping::Role::MediaKey) {
            return std::nullopt;
        }
        return mapping->code;
    };
}

}  // namespace clatterly
