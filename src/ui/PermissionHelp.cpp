/*
 * Supplies what a user needs to get read access to the input devices: a command that adds them to
 * the input group, the login name, the address of the documentation page, and the words of the
 * dialog. The name passes through the quoting helper before it joins the command, because the
 * result is meant for a shell. Nothing here keeps state, and the dialog words sit in a constant
 * table picked by language.
 */
#include "ui/PermissionHelp.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace clatterly {

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale; the bytes of a UTF-8 letter
// such as é fail the test and get the text quoted.
bool isShellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '@';
}

std::string shellQuoted(std::string_view text) {
    // Empty text is quoted too: '' is still an argument, where nothing at all would vanish from
    // the command.
    bool safe = !text.empty() && text.front() != '-';
    for (char c : text) {
        safe = safe && isShellSafe(c);
    }
    if (safe) {
        return std::string(text);
    }
    std::string quoted = "'";
    for (char c : text) {
        // A shell has no escape inside single quotes, so the quote is closed, a backslashed one
        // added and a new one opened: o'neil becomes 'o'\''neil'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string PermissionHelp::grantAccessCommand(std::string_view userName) {
    // usermod would read a name starting with "-" as an option; "--" ends the options.
    const std::string user = shellQuoted(userName);
    // Quoting alone cannot help here, as the shell removes the quotes before usermod sees the
    // name: -x gives -- '-x'.
    const bool needsEndOfOptions = !userName.empty() && userName.front() == '-';
    return std::string("sudo usermod -aG input ") + (needsEndOfOptions ? "-- " : "") + user;
}

std::string PermissionHelp::currentUserName() {
    // The entry lives in storage that a later getpwuid call may overwrite; returning a std::string
    // copies the name out of it.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    if (const char* user = std::getenv("USER"); user != nullptr && user[0] != '\0') {
        return user;
    }
    return "$USER";
}

std::string PermissionHelp::permissionsDocsURL(std::string_view baseURL, std::string_view version) {
    return std::string(baseURL) + "/docs/" + std::string(version) + "/getting-started/permissions";
}

}  // namespace clatterly

namespace clatterly {

namespace {

constexpr GrantAccessTexts kGrantAccessTexts[] = {
    {"Clatterly needs to read your keyboard and mouse to play its sounds. Run this command in a "
     "terminal, then log out and log back in:",
     "Copy", "Copied", "Close"},
    {"Clatterly necesita leer el teclado y el ratón para reproducir sus sonidos. Ejecuta este "
     "comando en una terminal y después cierra la sesión y vuelve a iniciarla:",
     "Copiar", "Copiado", "Cerrar"},
    {"Clatterly doit pouvoir lire le clavier et la souris pour jouer ses sons. Exécutez cette "
     "commande dans un terminal, puis fermez votre session et rouvrez-la\u00a0:",
     "Copier", "Copié", "Fermer"},
    {"Clatterly 需要读取键盘和鼠标才能播放声音。请在终端中运行以下命令，然后注销并重新登录：",
     "复制", "已复制", "关闭"},
    {"Clatterlyがサウンドを鳴らすには、キーボードとマウスの入力を読み取る必要があります。"
     "ターミナルで次のコマンドを実行し、一度ログアウトしてから再度ログインしてください：",
     "コピー", "コピーしました", "閉じる"},
    {"Clatterly muss Tastatur und Maus lesen können, um seine Töne abzuspielen. Führen Sie "
     "diesen Befehl in einem Terminal aus, melden Sie sich dann ab und wieder an:",
     "Kopieren", "Kopiert", "Schließen"},
    {"Clatterly cần đọc bàn phím và chuột để phát âm thanh. Hãy chạy lệnh này trong cửa sổ "
     "dòng lệnh, sau đó đăng xuất và đăng nhập lại:",
     "Sao chép", "Đã sao chép", "Đóng"},
    {"Clatterly deve poter leggere tastiera e mouse per riprodurre i suoi suoni. Esegui questo "
     "comando in un terminale, poi termina la sessione e accedi di nuovo:",
     "Copia", "Copiato", "Chiudi"},
    {"O Clatterly precisa ler o teclado e o mouse para tocar seus sons. Execute este comando "
     "em um terminal e depois saia da sessão e entre novamente:",
     "Copiar", "Copiado", "Fechar"},
};
// Compares the number of rows only. Their order has to follow AppLanguage by hand, since the
// lookup uses the language as an index.
static_assert(std::size(kGrantAccessTexts) == allAppLanguages.size());

}  // namespace

const GrantAccessTexts& grantAccessTexts(AppLanguage language) {
    return kGrantAccessTexts[static_cast<size_t>(language)];
}

}  // namespace clatterly
