/*
 * Looks up a user-facing text by its name and the interface language, as two array indexes into a
 * table built at compile time. The names come from a macro list in the header, which also numbers
 * them, so an entry's position in the table has to match its name's position in that list. A
 * compile-time check walks the table and stops the build when an entry is absent, out of place or
 * has an empty text. This lets the lookup do without a search, a fallback or an error result.
 */
#include "ui/SessionTexts.h"

#include <array>
#include <cstddef>

namespace clatterly {

namespace {

using Texts = std::array<std::string_view, allAppLanguages.size()>;

// One row of the table. The lookup does not read the key: it is there for the compile-time check,
// which compares it with the row's position, and for a reader who needs to see which text a row
// holds.
struct Entry {
    SessionText key;
    // Filled by position. An array accepts fewer texts than it has places and leaves the rest
    // empty, so a forgotten translation, or a forgotten comma that joins two neighbouring
    // literals, passes here and shows only as an empty last place. One text too many is a compile
    // error at once.
    Texts texts;  // English, Spanish, French, Chinese, Japanese, German, Vietnamese, Italian,
                  // Portuguese
};

// French puts a no-break space before ":", ";" and inside guillemets.
#define NBSP "\u00a0"

// A new text needs a name in CLATTERLY_SESSION_TEXTS and a row at the same place here. NBSP has to
// be a macro rather than a constant, since the compiler joins only neighbouring literals:
// "notification" NBSP ": Clatterly" becomes one string. A long text split over several lines is
// joined in the same way, so a piece has to carry any space that belongs between it and the next,
// and a comma stands only between two languages.
constexpr Entry kTable[] = {
    {SessionText::noTrayHostTitle,
     {"No tray for Clatterly's icon", "No hay bandeja para el icono de Clatterly",
      "Aucune zone de notification pour l’icône de Clatterly",
      "没有可显示 Clatterly 图标的系统托盘",
      "Clatterlyのアイコンを表示するシステムトレイがありません",
      "Kein Infobereich für das Clatterly-Symbol",
      "Không có khay hệ thống để hiện biểu tượng Clatterly",
      "Nessuna area di notifica per l'icona di Clatterly",
      "Nenhuma bandeja do sistema para o ícone do Clatterly"}},
    {SessionText::noTrayHostDescription,
     {"This desktop has no system tray, so Clatterly runs without its icon. Start Clatterly "
      "again to open this window; clatterlyctl controls it from a terminal.",
      "Este escritorio no tiene bandeja del sistema, así que Clatterly funciona sin su icono. "
      "Vuelve a iniciar Clatterly para abrir esta ventana; clatterlyctl lo controla desde una "
      "terminal.",
      "Ce bureau n’a pas de zone de notification" NBSP ": Clatterly fonctionne sans son icône. "
      "Relancez Clatterly pour ouvrir cette fenêtre" NBSP "; clatterlyctl le pilote depuis un "
      "terminal.",
      "此桌面没有系统托盘，因此 Clatterly 在没有图标的情况下运行。再次启动 Clatterly "
      "即可打开此窗口；也可以在终端中用 clatterlyctl 控制它。",
      "このデスクトップにはシステムトレイがないため、Clatterlyはアイコンなしで動作します。"
      "もう一度Clatterlyを起動するとこのウィンドウが開きます。ターミナルからはclatterlyctlで"
      "操作できます。",
      "Dieser Desktop hat keinen Infobereich, daher läuft Clatterly ohne Symbol. Starten Sie "
      "Clatterly erneut, um dieses Fenster zu öffnen; im Terminal steuert clatterlyctl es.",
      "Màn hình nền này không có khay hệ thống nên Clatterly chạy mà không có biểu tượng. Hãy "
      "khởi động lại Clatterly để mở cửa sổ này; clatterlyctl điều khiển nó từ dòng lệnh.",
      "Questo desktop non ha un'area di notifica, quindi Clatterly funziona senza icona. Avvia "
      "di nuovo Clatterly per aprire questa finestra; clatterlyctl lo controlla da un "
      "terminale.",
      "Esta área de trabalho não tem bandeja do sistema, então o Clatterly funciona sem ícone. "
      "Abra o Clatterly de novo para ver esta janela; o clatterlyctl o controla pelo "
      "terminal."}},
    {SessionText::noTrayHostGnomeDescription,
     {"GNOME shows tray icons only with the extension \u201cAppIndicator and "
      "KStatusNotifierItem Support\u201d (on Debian and Ubuntu the package "
      "gnome-shell-extension-appindicator). Until then, start Clatterly again to open this "
      "window.",
      "GNOME solo muestra iconos de bandeja con la extensión «AppIndicator and "
      "KStatusNotifierItem Support» (en Debian y Ubuntu, el paquete "
      "gnome-shell-extension-appindicator). Hasta entonces, vuelve a iniciar Clatterly para "
      "abrir esta ventana.",
      "GNOME n’affiche les icônes de notification qu’avec l’extension «" NBSP
      "AppIndicator and KStatusNotifierItem Support" NBSP "» (sous Debian et Ubuntu, le "
      "paquet gnome-shell-extension-appindicator). D’ici là, relancez Clatterly pour ouvrir "
      "cette fenêtre.",
      "GNOME 只有在安装扩展“AppIndicator and KStatusNotifierItem Support”后才显示托盘图标"
      "（Debian 和 Ubuntu 上的软件包为 gnome-shell-extension-appindicator）。在此之前，"
      "再次启动 Clatterly 即可打开此窗口。",
      "GNOMEでは拡張機能「AppIndicator and KStatusNotifierItem Support」（DebianとUbuntuでは"
      "パッケージ gnome-shell-extension-appindicator）がないとトレイアイコンが表示されません。"
      "それまでは、もう一度Clatterlyを起動するとこのウィンドウが開きます。",
      "GNOME zeigt Symbole im Infobereich nur mit der Erweiterung \u201eAppIndicator and "
      "KStatusNotifierItem Support\u201c (unter Debian und Ubuntu das Paket "
      "gnome-shell-extension-appindicator). Bis dahin öffnet ein erneuter Start von Clatterly "
      "dieses Fenster.",
      "GNOME chỉ hiện biểu tượng khay khi có tiện ích mở rộng \u201cAppIndicator and "
      "KStatusNotifierItem Support\u201d (trên Debian và Ubuntu là gói "
      "gnome-shell-extension-appindicator). Trước đó, hãy khởi động lại Clatterly để mở cửa "
      "sổ này.",
      "GNOME mostra le icone dell'area di notifica solo con l'estensione «AppIndicator and "
      "KStatusNotifierItem Support» (su Debian e Ubuntu il pacchetto "
      "gnome-shell-extension-appindicator). Fino ad allora, avvia di nuovo Clatterly per aprire "
      "questa finestra.",
      "O GNOME só mostra ícones da bandeja com a extensão \u201cAppIndicator and "
      "KStatusNotifierItem Support\u201d (no Debian e no Ubuntu, o pacote "
      "gnome-shell-extension-appindicator). Até lá, abra o Clatterly de novo para ver esta "
      "janela."}},
    {SessionText::inputAccessMissingDescription,
     {"Key sounds are off: Clatterly may not read the keyboard and mouse yet.",
      "Los sonidos de las teclas están desactivados: Clatterly aún no puede leer el teclado "
      "ni el ratón.",
      "Les sons des touches sont coupés" NBSP ": Clatterly ne peut pas encore lire le clavier "
      "et la souris.",
      "按键声音已关闭：Clatterly 尚无权读取键盘和鼠标。",
      "キー音はオフです：Clatterlyはまだキーボードとマウスを読み取れません。",
      "Die Tastentöne sind aus: Clatterly darf Tastatur und Maus noch nicht lesen.",
      "Âm thanh phím đang tắt: Clatterly chưa được phép đọc bàn phím và chuột.",
      "I suoni dei tasti sono disattivati: Clatterly non può ancora leggere tastiera e mouse.",
      "Os sons das teclas estão desligados: o Clatterly ainda não pode ler o teclado e o "
      "mouse."}},
    {SessionText::quitAppTitle,
     {"Quit Clatterly", "Salir de Clatterly", "Quitter Clatterly", "退出 Clatterly",
      "Clatterlyを終了", "Clatterly beenden", "Thoát Clatterly", "Esci da Clatterly",
      "Sair do Clatterly"}},
    {SessionText::quitAppDescription,
     {"Stops all sounds and closes Clatterly until you start it again",
      "Detiene todos los sonidos y cierra Clatterly hasta que vuelvas a iniciarlo",
      "Arrête tous les sons et ferme Clatterly jusqu’à son prochain lancement",
      "停止所有声音并关闭 Clatterly，直到您再次启动它",
      "すべてのサウンドを止め、次に起動するまでClatterlyを終了します",
      "Beendet alle Töne und schließt Clatterly, bis Sie es wieder starten",
      "Dừng mọi âm thanh và đóng Clatterly cho đến khi bạn khởi động lại",
      "Interrompe tutti i suoni e chiude Clatterly finché non lo riavvii",
      "Para todos os sons e fecha o Clatterly até você abri-lo de novo"}},
    {SessionText::oneStepGrantExplanation,
     {"Or grant it in one step, without logging out: with an administrator's password, the "
      "user at this computer's screen may then read keyboards and mice.",
      "O concédelo en un solo paso, sin cerrar la sesión: con la contraseña de un "
      "administrador, el usuario que está frente a este equipo podrá leer teclados y ratones.",
      "Ou accordez-le en une seule étape, sans fermer la session" NBSP ": avec le mot de passe "
      "d’un administrateur, l’utilisateur présent devant cet ordinateur pourra lire claviers "
      "et souris.",
      "或者一步完成授权，无需注销：输入管理员密码后，正在使用这台电脑的用户即可读取键盘和鼠标。",
      "または、ログアウトせずにワンステップで許可できます。管理者のパスワードを入力すると、"
      "このコンピューターの前にいるユーザーがキーボードとマウスを読み取れるようになります。",
      "Oder erlauben Sie es in einem Schritt, ohne sich abzumelden: Mit dem Passwort eines "
      "Administrators darf der an diesem Computer angemeldete Benutzer Tastaturen und Mäuse "
      "lesen.",
      "Hoặc cấp quyền chỉ trong một bước, không cần đăng xuất: với mật khẩu quản trị viên, "
      "người dùng đang ngồi tại máy này sẽ được đọc bàn phím và chuột.",
      "Oppure concedilo in un solo passaggio, senza terminare la sessione: con la password di "
      "un "
      "amministratore, l'utente davanti a questo computer potrà leggere tastiere e mouse.",
      "Ou conceda em uma única etapa, sem sair da sessão: com a senha de um administrador, o "
      "usuário diante deste computador poderá ler teclados e mouses."}},
    {SessionText::grantNowTitle,
     {"Grant Now", "Conceder ahora", "Autoriser maintenant", "立即授权", "今すぐ許可",
      "Jetzt erlauben", "Cấp quyền ngay", "Concedi ora", "Conceder agora"}},
    {SessionText::grantWaitingText,
     {"Waiting for authorization…", "Esperando la autorización…", "En attente d’autorisation…",
      "正在等待授权…", "認証を待っています…", "Warten auf die Autorisierung …",
      "Đang chờ xác thực…", "In attesa dell'autorizzazione…", "Aguardando autorização…"}},
    {SessionText::grantDoneText,
     {"Access granted: key sounds start in a moment.",
      "Acceso concedido: los sonidos de las teclas empiezan en un momento.",
      "Accès autorisé" NBSP ": les sons des touches arrivent dans un instant.",
      "已授权：按键声音马上开始。", "許可されました。まもなくキー音が鳴り始めます。",
      "Zugriff erlaubt: Die Tastentöne beginnen gleich.",
      "Đã cấp quyền: âm thanh phím sẽ bắt đầu ngay.",
      "Accesso concesso: i suoni dei tasti partono tra un attimo.",
      "Acesso concedido: os sons das teclas começam em instantes."}},
    {SessionText::grantRefusedText,
     {"Access was not granted (the authorization was cancelled or refused).",
      "No se concedió el acceso (la autorización se canceló o se denegó).",
      "L’accès n’a pas été accordé (autorisation annulée ou refusée).",
      "未获授权（授权已取消或被拒绝）。",
      "アクセスは許可されませんでした（認証がキャンセルまたは拒否されました）。",
      "Der Zugriff wurde nicht erlaubt (die Autorisierung wurde abgebrochen oder abgelehnt).",
      "Chưa được cấp quyền (việc xác thực đã bị hủy hoặc từ chối).",
      "Accesso non concesso (autorizzazione annullata o negata).",
      "O acesso não foi concedido (a autorização foi cancelada ou recusada)."}},
    {SessionText::grantFailedText,
     {"Granting access failed:", "No se pudo conceder el acceso:",
      "Impossible d’accorder l’accès" NBSP ":", "授权失败：", "アクセスを許可できませんでした：",
      "Der Zugriff konnte nicht erlaubt werden:", "Không thể cấp quyền:",
      "Impossibile concedere l'accesso:", "Não foi possível conceder o acesso:"}},
    // Followed by a space and the helper's exit status, when it said nothing itself.
    {SessionText::grantExitStatusText,
     {"exit status", "código de salida", "code de sortie", "退出状态", "終了ステータス",
      "Beendigungsstatus", "mã thoát", "codice di uscita", "código de saída"}},
};

#undef NBSP

// Runs in the compiler, as its one use is in a static_assert. It proves three things: there are as
// many rows as names, row i holds name i, and no text is empty. It cannot tell whether the
// languages within a row are in the right order, so that stays with whoever edits a row.
constexpr bool tableFollowsKeys() {
    // count comes after the last name, so its value is the number of names: 13 names take 0 to 12
    // and count is 13. The size needs its own test, because with the last row absent the loop
    // below would find the other 12 in perfect order, and a lookup of the last name would read
    // past the table.
    if (std::size(kTable) != static_cast<size_t>(SessionText::count)) {
        return false;
    }
    for (size_t i = 0; i < std::size(kTable); ++i) {
        // Two swapped rows fail here. With grantNowTitle and grantWaitingText exchanged, place 7
        // would hold the key with the value 8, and without this test a lookup of either name would
        // return the other's text.
        if (static_cast<size_t>(kTable[i].key) != i) {
            return false;
        }
        for (std::string_view text : kTable[i].texts) {
            // Catches a row with too few texts: with eight of the nine given, the last place,
            // Portuguese, is a view of length zero.
            if (text.empty()) {
                return false;
            }
        }
    }
    return true;
}
static_assert(tableFollowsKeys(),
              "one entry per text, in the order of CLATTERLY_SESSION_TEXTS, nine texts each");

}  // namespace

// The returned view points at a string literal and stays valid for the whole run, so callers may
// keep it without copying. SessionText::count is the number of texts and not a text: as an index
// it would lie one past the last row. Neither argument is checked at run time.
std::string_view sessionText(SessionText key, AppLanguage language) {
    // Row first, then language: grantNowTitle has the value 7 and picks the eighth row, and index
    // 5 in it is the sixth text, the German "Jetzt erlauben". This needs AppLanguage to number the
    // languages in the order the rows use.
    return kTable[static_cast<size_t>(key)].texts[static_cast<size_t>(language)];
}

}  // namespace clatterly
