#include "platform/linux/xdg/XdgLoginItem.h"

#include "base/AppPaths.h"
#include "base/AtomicFile.h"

#include <system_error>

namespace clatterly {

namespace fs = std::filesystem;

std::string desktopEntryExec(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c == '%' ? "%%" : std::string(1, c);
    }
    quoted += '"';
    // The string escapes are undone first when the entry is read, so they are applied last.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string XdgLoginItem::setEnabled(bool enabled) {
    const fs::path file = AppPaths::autostartDirectory() / "clatterly.desktop";
    std::error_code error;
    if (!enabled) {
        fs::remove(file, error);
        return error ? error.message() : std::string();
    }
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return error.message();
    }
    const fs::path program = AppPaths::executablePath();
    if (program.empty()) {
        return "the path of the running program is unknown";
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Clatterly\n"
        "Comment=Mechanical keyboard sounds\n"
        // At login no window opens, even where no tray shows the icon.
        "Exec=" +
        desktopEntryExec(program.string()) +
        " --autostart\n"
        "Icon=" CLATTERLY_APP_ID
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Readable by all, as the desktop expects of an autostart entry.
    const auto failure = writeFileAtomically(file, entry, 0644);
    if (!failure) {
        return {};
    }
    if (failure->step == AtomicWriteStep::Write) {
        return "could not write " + failure->temporary.string();
    }
    return failure->error.message();
}

}  // namespace clatterly
