/*
 * Writes or removes the autostart entry that launches the running program at login. Enabling
 * builds the whole entry in memory, with the translated texts and the escaped program path, and
 * hands it to the atomic write in one piece; disabling only deletes the file. Failures come back
 * as a Status holding either the system's error or a message made here.
 */
#include "platform/linux/xdg/XdgLoginItem.h"

#include "base/AppPaths.h"
#include "base/AtomicFile.h"

#include <system_error>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

struct DesktopEntryTexts {
    const char* locale;
    const char* genericName;
    const char* comment;
};

// The same texts as the installed desktop entry's.
constexpr DesktopEntryTexts kTranslations[] = {
    {"es", "Sonidos de teclado", "Haz que cada pulsación suene como un teclado mecánico"},
    {"fr", "Sons de clavier", "Chaque frappe sonne comme sur un clavier mécanique"},
    {"zh_CN", "键盘音效", "让每次按键都发出机械键盘的声音"},
    {"ja", "キーボードサウンド", "キーを押すたびにメカニカルキーボードの音を鳴らします"},
    {"de", "Tastaturklänge", "Jeder Tastendruck klingt wie auf einer mechanischen Tastatur"},
    {"vi", "Âm thanh bàn phím", "Mỗi lần nhấn phím đều vang lên như bàn phím cơ"},
    {"it", "Suoni della tastiera", "Ogni tasto premuto suona come una tastiera meccanica"},
    {"pt", "Sons de teclado", "Faça cada tecla soar como um teclado mecânico"},
};

}  // namespace

// Gives 18 lines: for each of the two keys the English line, then one per entry of kTranslations.
// The texts go in unescaped, so a new one must not contain a backslash or a line break.
std::string desktopEntryDescriptionLines() {
    std::string lines = "GenericName=Keyboard Sounds\n";
    for (const auto& texts : kTranslations) {
        lines += std::string("GenericName[") + texts.locale + "]=" + texts.genericName + "\n";
    }
    lines += "Comment=Make every key press sound like a mechanical keyboard\n";
    for (const auto& texts : kTranslations) {
        lines += std::string("Comment[") + texts.locale + "]=" + texts.comment + "\n";
    }
    return lines;
}

// Works in two passes, quoting the argument and then escaping the value. A path /opt/a$b becomes
// "/opt/a\$b" after the first and "/opt/a\\$b" after the second; a single backslash in the path
// ends up as four, and 50% becomes 50%%.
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

namespace {

Error loginItemError(std::string message) {
    return {"Clatterly.LoginItem", 1, std::move(message)};
}

}  // namespace

Status XdgLoginItem::setEnabled(bool enabled) {
    const fs::path file = AppPaths::autostartDirectory() / "clatterly.desktop";
    std::error_code error;
    if (!enabled) {
        // A file that is already gone sets no error, so disabling twice succeeds.
        fs::remove(file, error);
        return error ? Status(systemError(error)) : Status();
    }
    // A directory that already exists is not an error here.
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return systemError(error);
    }
    const fs::path program = AppPaths::executablePath();
    // Checked before anything is written, since an empty path would give an entry with an empty
    // command.
    if (program.empty()) {
        return loginItemError("the path of the running program is unknown");
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Clatterly\n" +
        desktopEntryDescriptionLines() +
        // At login no window opens, even where no tray shows the icon.
        "Exec=" + desktopEntryExec(program.string()) +
        " --autostart\n"
        "Icon=" CLATTERLY_APP_ID
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Readable by all, as the desktop expects of an autostart entry.
    const auto failure = writeFileAtomically(file, entry, 0644);
    // An empty result means success; otherwise it tells at which step the write failed.
    if (!failure) {
        return {};
    }
    // A failed write is reported with the name of the temporary file, every other step with its
    // system error.
    if (failure->step == AtomicWriteStep::Write) {
        return loginItemError("could not write " + failure->temporary.string());
    }
    return systemError(failure->error);
}

}  // namespace clatterly
