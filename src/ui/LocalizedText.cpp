/*
 * Keeps the interface texts in one compile-time table, a row per text with a string for each
 * language, and hands them out by key. A lookup is a plain array index: the key's numeric value is
 * the row number, so nothing is searched and no language is chosen here; the caller gets the whole
 * row and picks from it. That shortcut holds only while rows and keys run in the same order, which
 * the static assertions check during the build. A second array, indexed by the same value, gives
 * each key's own name. Nothing here changes at run time, so calls depend on no setup and no order.
 * The last function joins a translated label to a detail with the spacing the label's punctuation
 * calls for.
 */
#include "ui/LocalizedText.h"

namespace clatterly {

namespace {

using Texts = std::array<std::string_view, allAppLanguages.size()>;

// One row of the table: the key it belongs to and its translations. It must stay a plain aggregate
// of compile-time values, since the table is constexpr and is read inside a static_assert. The
// strings are views of literals, so a row owns no memory and its views stay valid for the whole
// run. The inner braces of a row fill the std::array directly; the array's own second pair of
// braces may be left out, which is why a row reads {key, {"OK", "OK", ...}}.
struct Entry {
    // Lookups don't read this field; translations() goes by position alone. It is there so that
    // tableFollowsKeys() can compare the position of the row with the key it claims to be for, and
    // so that a reader can see which text a row holds. Changing it doesn't move a text to another
    // key, it only makes the build fail.
    TextKey key;
    // A string's place in the array is all that tells its language, so two strings swapped within
    // a row compile and show the wrong language. The compiler rejects a row with more strings than
    // there are languages, but accepts a shorter one and fills the rest with empty views, whose
    // data() is null. The assertions below look at keys and row counts, not at the strings, so
    // when a language is added each row has to be extended by hand, at the same position.
    Texts texts;  // English, Spanish, French, Chinese, Japanese, German, Vietnamese, Italian,
                  // Portuguese
};

// French puts a no-break space before ":", "!" and inside guillemets.
#define NBSP "\u00a0"

// Rows stand in key order, and the row count is deduced from the braces. Commas separate
// languages, while literals with no comma between them merge into one string: "5" NBSP "secondes"
// is a single French text, and a lost comma would fuse two languages and shift the later ones.
// NBSP is a macro because only literals merge this way. Some texts quote others:
// audioLatencyDescription repeats the five latency titles and reduceIdleCPUDescription the
// idleNeverTitle, in each language, so change them together. aboutThisVersionTitle and
// aboutThisVersionMenuTitle differ only in Vietnamese, so they can't share a row.
constexpr Entry kTable[] = {
    {TextKey::generalTitle,
     {"General", "General", "Général", "通用", "一般", "Allgemein", "Chung", "Generali", "Geral"}},
    {TextKey::soundTitle,
     {"Sound", "Sonido", "Son", "声音", "サウンド", "Ton", "Âm thanh", "Suono", "Som"}},
    {TextKey::shortcutsTitle,
     {"Shortcuts", "Atajos", "Raccourcis", "快捷键", "ショートカット", "Kurzbefehle", "Phím tắt",
      "Scorciatoie", "Atalhos"}},
    {TextKey::systemTitle,
     {"System", "Sistema", "Système", "系统", "システム", "System", "Hệ thống", "Sistema",
      "Sistema"}},
    {TextKey::launchAtLoginTitle,
     {"Launch Clatterly at login", "Iniciar Clatterly al iniciar sesión",
      "Lancer Clatterly au démarrage", "登录时启动 Clatterly", "ログイン時にClatterlyを起動",
      "Clatterly bei der Anmeldung öffnen", "Khởi động Clatterly khi đăng nhập",
      "Apri Clatterly al login", "Abrir o Clatterly ao fazer login"}},
    {TextKey::launchAtLoginDescription,
     {"Automatically start Clatterly when you log in",
      "Inicia Clatterly automáticamente al iniciar sesión",
      "Démarre automatiquement Clatterly à l’ouverture de votre session",
      "登录时自动启动 Clatterly", "ログインしたときにClatterlyを自動的に起動します",
      "Startet Clatterly automatisch, wenn Sie sich anmelden",
      "Tự động khởi động Clatterly khi bạn đăng nhập",
      "Avvia automaticamente Clatterly quando accedi",
      "Inicia o Clatterly automaticamente quando você faz login"}},
    {TextKey::languageTitle,
     {"Language", "Idioma", "Langue", "语言", "言語", "Sprache", "Ngôn ngữ", "Lingua", "Idioma"}},
    {TextKey::languageDescription,
     {"Choose your preferred language", "Elige tu idioma preferido",
      "Choisissez votre langue préférée", "选择您偏好的语言", "使用する言語を選択します",
      "Wählen Sie Ihre bevorzugte Sprache", "Chọn ngôn ngữ bạn muốn dùng",
      "Scegli la tua lingua preferita", "Escolha seu idioma preferido"}},
    {TextKey::moreTitle,
     {"More", "Más", "Plus", "更多", "その他", "Mehr", "Thêm", "Altro", "Mais"}},
    {TextKey::aboutThisVersionTitle,
     {"About this version", "Acerca de esta versión", "À propos de cette version", "关于此版本",
      "このバージョンについて", "Über diese Version", "Giới thiệu phiên bản",
      "Riguardo questa versione", "Sobre esta versão"}},
    {TextKey::contributeTitle,
     {"Contribute", "Contribuir", "Contribuer", "参与贡献", "貢献する", "Mitwirken", "Đóng góp",
      "Contribuisci", "Contribuir"}},
    {TextKey::reportBugTitle,
     {"Report a bug", "Informar de un error", "Signaler un bug", "报告问题", "バグを報告",
      "Fehler melden", "Báo lỗi", "Segnala un bug", "Relatar um erro"}},
    {TextKey::outputTitle,
     {"Output", "Salida", "Sortie", "输出", "出力", "Ausgabe", "Đầu ra", "Uscita", "Saída"}},
    {TextKey::volumeTitle,
     {"Volume", "Volumen", "Volume", "音量", "音量", "Lautstärke", "Âm lượng", "Volume", "Volume"}},
    {TextKey::outputDeviceDescription,
     {"Play sound effects through", "Reproducir los efectos de sonido a través de",
      "Lire les effets sonores sur", "通过以下设备播放音效", "効果音の再生先",
      "Soundeffekte wiedergeben über", "Phát hiệu ứng âm thanh qua",
      "Riproduci gli effetti sonori tramite", "Reproduzir os efeitos sonoros em"}},
    {TextKey::systemDefaultTitle,
     {"System Default", "Predeterminado del sistema", "Par défaut du système", "系统默认",
      "システムのデフォルト", "Systemstandard", "Mặc định của hệ thống", "Predefinito di sistema",
      "Padrão do sistema"}},
    {TextKey::filtersTitle,
     {"Filters", "Filtros", "Filtres", "过滤器", "フィルタ", "Filter", "Bộ lọc", "Filtri",
      "Filtros"}},
    {TextKey::disableModifierKeysTitle,
     {"Disable sound for modifier keys", "Desactivar el sonido de las teclas modificadoras",
      "Désactiver le son des touches de modification", "关闭修饰键的声音",
      "修飾キーのサウンドを無効にする", "Ton für Sondertasten deaktivieren",
      "Tắt âm thanh của phím bổ trợ", "Disattiva il suono dei tasti modificatori",
      "Desativar o som das teclas modificadoras"}},
    {TextKey::disableModifierKeysDescription,
     {"Mute sounds when pressing modifier keys (Cmd, Shift, etc.)",
      "Silencia los sonidos al pulsar teclas modificadoras (Cmd, Mayús, etc.)",
      "Coupe le son lorsque vous appuyez sur les touches de modification (Cmd, Maj, etc.)",
      "按下修饰键（Cmd、Shift 等）时不播放声音",
      "修飾キー（Cmd、Shiftなど）を押したときはサウンドを鳴らしません",
      "Schaltet die Töne beim Drücken von Sondertasten (Cmd, Umschalt usw.) stumm",
      "Tắt tiếng khi nhấn các phím bổ trợ (Cmd, Shift, v.v.)",
      "Silenzia i suoni quando premi i tasti modificatori (Cmd, Maiusc, ecc.)",
      "Silencia os sons ao pressionar teclas modificadoras (Cmd, Shift etc.)"}},
    {TextKey::ignoreRapidKeyEventsTitle,
     {"Ignore rapid key events", "Ignorar pulsaciones demasiado rápidas",
      "Ignorer les frappes trop rapides", "忽略过快的按键", "速すぎるキー入力を無視",
      "Zu schnelle Tastenanschläge ignorieren", "Bỏ qua các lần nhấn phím quá nhanh",
      "Ignora le battute troppo rapide", "Ignorar toques de tecla rápidos demais"}},
    {TextKey::ignoreRapidKeyEventsDescription,
     {"Filter out key events that occur too quickly in succession",
      "Descarta las pulsaciones que se suceden demasiado rápido",
      "Filtre les frappes qui se succèdent trop rapidement", "过滤连续过快出现的按键事件",
      "短い間隔で続けて発生したキー入力を除外します",
      "Filtert Tastenanschläge heraus, die zu schnell aufeinanderfolgen",
      "Lọc bỏ các lần nhấn phím nối tiếp nhau quá nhanh",
      "Filtra le battute che si susseguono troppo rapidamente",
      "Filtra os toques de tecla que se sucedem rápido demais"}},
    {TextKey::autoMuteTitle,
     {"Auto-mute with music apps", "Silenciar al reproducir música",
      "Couper le son pendant la musique", "音乐应用播放时自动静音",
      "音楽アプリの再生中は自動ミュート", "Bei Musik-Apps automatisch stummschalten",
      "Tự động tắt tiếng khi phát nhạc", "Silenzia durante la musica",
      "Silenciar ao tocar música"}},
    {TextKey::autoMuteDescription,
     {"Automatically mute sounds when Music, Spotify, or VLC is playing",
      "Silencia automáticamente los sonidos mientras Music, Spotify o VLC reproducen música",
      "Coupe automatiquement les sons pendant la lecture dans Music, Spotify ou VLC",
      "当 Music、Spotify 或 VLC 正在播放时自动静音",
      "Music、Spotify、VLCの再生中はサウンドを自動的にミュートします",
      "Schaltet die Töne automatisch stumm, während Music, Spotify oder VLC Musik wiedergibt",
      "Tự động tắt tiếng khi Music, Spotify hoặc VLC đang phát",
      "Silenzia automaticamente i suoni mentre Music, Spotify o VLC sono in riproduzione",
      "Silencia os sons automaticamente enquanto Music, Spotify ou VLC estão tocando"}},
    {TextKey::soundpacksTitle,
     {"Soundpacks", "Paquetes de sonidos", "Packs de sons", "音效包", "サウンドパック",
      "Soundpacks", "Gói âm thanh", "Pacchetti di suoni", "Pacotes de sons"}},
    {TextKey::exploreTitle,
     {"Explore", "Explorar", "Explorer", "探索", "探す", "Entdecken", "Khám phá", "Esplora",
      "Explorar"}},
    {TextKey::soundpackDirectoryTitle,
     {"Soundpack directory", "Carpeta de paquetes de sonidos", "Dossier des packs de sons",
      "音效包文件夹", "サウンドパックのフォルダ", "Soundpack-Ordner", "Thư mục gói âm thanh",
      "Cartella dei pacchetti di suoni", "Pasta de pacotes de sons"}},
    {TextKey::soundpackCreationGuideTitle,
     {"Soundpack creation guide", "Guía para crear paquetes de sonidos",
      "Guide de création de packs de sons", "音效包制作指南", "サウンドパック作成ガイド",
      "Anleitung zum Erstellen von Soundpacks", "Hướng dẫn tạo gói âm thanh",
      "Guida alla creazione di pacchetti di suoni", "Guia de criação de pacotes de sons"}},
    {TextKey::openTitle,
     {"Open", "Abrir", "Ouvrir", "打开", "開く", "Öffnen", "Mở", "Apri", "Abrir"}},
    {TextKey::performanceTitle,
     {"Performance", "Rendimiento", "Performances", "性能", "パフォーマンス", "Leistung",
      "Hiệu năng", "Prestazioni", "Desempenho"}},
    {TextKey::audioLatencyTitle,
     {"Audio latency", "Latencia de audio", "Latence audio", "音频延迟", "オーディオの遅延",
      "Audiolatenz", "Độ trễ âm thanh", "Latenza audio", "Latência de áudio"}},
    {TextKey::audioLatencyDescription,
     {"- Ultra Low: most responsive, highest CPU usage\n"
      "- Low: very responsive, high CPU usage\n"
      "- Normal: balanced performance (recommended)\n"
      "- High: lower CPU usage, slight delay\n"
      "- Very High: lowest CPU usage, noticeable delay",

      "- Ultrabaja: respuesta más rápida, uso de CPU más alto\n"
      "- Baja: respuesta muy rápida, uso de CPU alto\n"
      "- Normal: rendimiento equilibrado (recomendado)\n"
      "- Alta: menor uso de CPU, ligero retraso\n"
      "- Muy alta: uso de CPU mínimo, retraso perceptible",

      "- Ultra-faible" NBSP ": réactivité maximale, utilisation du processeur la plus élevée\n"
      "- Faible" NBSP ": très bonne réactivité, utilisation du processeur élevée\n"
      "- Normale" NBSP ": performances équilibrées (recommandée)\n"
      "- Élevée" NBSP ": utilisation du processeur réduite, léger retard\n"
      "- Très élevée" NBSP ": utilisation du processeur minimale, retard perceptible",

      "- 超低：响应最快，CPU 占用最高\n"
      "- 低：响应很快，CPU 占用较高\n"
      "- 正常：性能均衡（推荐）\n"
      "- 高：CPU 占用较低，略有延迟\n"
      "- 很高：CPU 占用最低，延迟明显",

      "- 超低：応答が最も速く、CPU使用率が最も高い\n"
      "- 低：応答がとても速く、CPU使用率が高い\n"
      "- 標準：バランスの取れたパフォーマンス（推奨）\n"
      "- 高：CPU使用率が低く、わずかに遅延する\n"
      "- 非常に高い：CPU使用率が最も低く、遅延が目立つ",

      "- Ultraniedrig: reagiert am schnellsten, höchste CPU-Last\n"
      "- Niedrig: reagiert sehr schnell, hohe CPU-Last\n"
      "- Normal: ausgewogene Leistung (empfohlen)\n"
      "- Hoch: geringere CPU-Last, leichte Verzögerung\n"
      "- Sehr hoch: geringste CPU-Last, spürbare Verzögerung",

      "- Cực thấp: phản hồi nhanh nhất, dùng CPU nhiều nhất\n"
      "- Thấp: phản hồi rất nhanh, dùng CPU nhiều\n"
      "- Bình thường: hiệu năng cân bằng (khuyên dùng)\n"
      "- Cao: dùng CPU ít hơn, hơi trễ\n"
      "- Rất cao: dùng CPU ít nhất, trễ rõ rệt",

      "- Ultrabassa: massima reattività, uso della CPU più elevato\n"
      "- Bassa: molto reattiva, uso della CPU elevato\n"
      "- Normale: prestazioni bilanciate (consigliata)\n"
      "- Alta: minore uso della CPU, leggero ritardo\n"
      "- Molto alta: uso della CPU minimo, ritardo percepibile",

      "- Ultrabaixa: resposta mais rápida, maior uso de CPU\n"
      "- Baixa: resposta muito rápida, alto uso de CPU\n"
      "- Normal: desempenho equilibrado (recomendado)\n"
      "- Alta: menor uso de CPU, pequeno atraso\n"
      "- Muito alta: menor uso de CPU possível, atraso perceptível"}},
    {TextKey::latencyUltraLowTitle,
     {"Ultra Low", "Ultrabaja", "Ultra-faible", "超低", "超低", "Ultraniedrig", "Cực thấp",
      "Ultrabassa", "Ultrabaixa"}},
    {TextKey::latencyLowTitle,
     {"Low", "Baja", "Faible", "低", "低", "Niedrig", "Thấp", "Bassa", "Baixa"}},
    {TextKey::latencyNormalTitle,
     {"Normal", "Normal", "Normale", "正常", "標準", "Normal", "Bình thường", "Normale", "Normal"}},
    {TextKey::latencyHighTitle,
     {"High", "Alta", "Élevée", "高", "高", "Hoch", "Cao", "Alta", "Alta"}},
    {TextKey::latencyVeryHighTitle,
     {"Very High", "Muy alta", "Très élevée", "很高", "非常に高い", "Sehr hoch", "Rất cao",
      "Molto alta", "Muito alta"}},
    {TextKey::reduceIdleCPUTitle,
     {"Reduce CPU usage when idle", "Reducir el uso de CPU en reposo",
      "Réduire l’utilisation du processeur au repos", "空闲时降低 CPU 占用",
      "アイドル時のCPU使用率を下げる", "CPU-Last im Leerlauf senken",
      "Giảm mức dùng CPU khi không hoạt động", "Riduci l'uso della CPU a riposo",
      "Reduzir o uso de CPU quando ocioso"}},
    {TextKey::reduceIdleCPUDescription,
     {"Stops audio engine after inactivity to reduce CPU usage.\n"
      "First sound after idle may have a tiny delay.\n"
      "Set to 'Never' to keep engine always running.",

      "Detiene el motor de audio tras un rato de inactividad para reducir el uso de CPU.\n"
      "El primer sonido después de la inactividad puede tener un pequeño retraso.\n"
      "Elige «Nunca» para mantener el motor siempre en marcha.",

      "Arrête le moteur audio après une période d’inactivité pour réduire l’utilisation du "
      "processeur.\n"
      "Le premier son après une pause peut avoir un très léger retard.\n"
      "Choisissez «" NBSP "Jamais" NBSP "» pour que le moteur reste toujours actif.",

      "空闲一段时间后停止音频引擎，以降低 CPU 占用。\n"
      "空闲后的第一个声音可能会有轻微延迟。\n"
      "设为“从不”可让引擎始终保持运行。",

      "操作がない状態が続くとオーディオエンジンを停止し、CPU使用率を下げます。\n"
      "停止後の最初のサウンドはわずかに遅れることがあります。\n"
      "「なし」に設定すると、エンジンは常に動作し続けます。",

      "Stoppt die Audio-Engine nach einer Zeit ohne Aktivität, um die CPU-Last zu senken.\n"
      "Der erste Ton danach kann minimal verzögert sein.\n"
      "Wählen Sie „Nie“, damit die Engine immer läuft.",

      "Dừng bộ máy âm thanh sau một thời gian không hoạt động để giảm mức dùng CPU.\n"
      "Âm thanh đầu tiên sau khi nghỉ có thể hơi trễ một chút.\n"
      "Chọn “Không bao giờ” để bộ máy luôn chạy.",

      "Arresta il motore audio dopo un periodo di inattività per ridurre l'uso della CPU.\n"
      "Il primo suono dopo l'inattività potrebbe avere un piccolo ritardo.\n"
      "Scegli «Mai» per mantenere il motore sempre attivo.",

      "Interrompe o mecanismo de áudio após um período de inatividade para reduzir o uso de CPU.\n"
      "O primeiro som após a inatividade pode ter um pequeno atraso.\n"
      "Escolha “Nunca” para manter o mecanismo sempre ativo."}},
    {TextKey::idle5SecondsTitle,
     {"5 seconds", "5 segundos", "5" NBSP "secondes", "5 秒", "5秒", "5 Sekunden", "5 giây",
      "5 secondi", "5 segundos"}},
    {TextKey::idle10SecondsTitle,
     {"10 seconds", "10 segundos", "10" NBSP "secondes", "10 秒", "10秒", "10 Sekunden", "10 giây",
      "10 secondi", "10 segundos"}},
    {TextKey::idle30SecondsTitle,
     {"30 seconds", "30 segundos", "30" NBSP "secondes", "30 秒", "30秒", "30 Sekunden", "30 giây",
      "30 secondi", "30 segundos"}},
    {TextKey::idle1MinuteTitle,
     {"1 minute", "1 minuto", "1" NBSP "minute", "1 分钟", "1分", "1 Minute", "1 phút", "1 minuto",
      "1 minuto"}},
    {TextKey::idle5MinutesTitle,
     {"5 minutes", "5 minutos", "5" NBSP "minutes", "5 分钟", "5分", "5 Minuten", "5 phút",
      "5 minuti", "5 minutos"}},
    {TextKey::idleNeverTitle,
     {"Never", "Nunca", "Jamais", "从不", "なし", "Nie", "Không bao giờ", "Mai", "Nunca"}},
    {TextKey::unknownDisconnectedDeviceTitle,
     {"Unknown Device (Disconnected)", "Dispositivo desconocido (desconectado)",
      "Appareil inconnu (déconnecté)", "未知设备（已断开连接）", "不明なデバイス（未接続）",
      "Unbekanntes Gerät (getrennt)", "Thiết bị không xác định (đã ngắt kết nối)",
      "Dispositivo sconosciuto (disconnesso)", "Dispositivo desconhecido (desconectado)"}},
    {TextKey::keyboardTitle,
     {"Keyboard", "Teclado", "Clavier", "键盘", "キーボード", "Tastatur", "Bàn phím", "Tastiera",
      "Teclado"}},
    {TextKey::mouseTitle,
     {"Mouse", "Ratón", "Souris", "鼠标", "マウス", "Maus", "Chuột", "Mouse", "Mouse"}},
    {TextKey::mouseClickSoundsTitle,
     {"Play sound for mouse clicks", "Reproducir sonido al hacer clic con el ratón",
      "Jouer un son lors des clics de souris", "鼠标点击时播放声音",
      "マウスのクリック時にサウンドを再生", "Ton bei Mausklicks abspielen",
      "Phát âm thanh khi nhấp chuột", "Riproduci un suono ai clic del mouse",
      "Reproduzir som nos cliques do mouse"}},
    {TextKey::autoEnableOnHeadphonesTitle,
     {"Auto-enable on headphone", "Activar al conectar auriculares", "Activer avec un casque",
      "连接耳机时自动启用", "ヘッドフォン接続時に自動で有効化",
      "Mit Kopfhörern automatisch aktivieren", "Tự động bật khi kết nối tai nghe",
      "Attiva con le cuffie", "Ativar com fones de ouvido"}},
    {TextKey::autoEnableOnHeadphonesDescription,
     {"Automatically enable Clatterly when headphones are connected",
      "Activa Clatterly automáticamente al conectar unos auriculares",
      "Active automatiquement Clatterly lorsqu’un casque est connecté",
      "连接耳机时自动启用 Clatterly", "ヘッドフォンが接続されるとClatterlyを自動的に有効にします",
      "Aktiviert Clatterly automatisch, sobald Kopfhörer verbunden werden",
      "Tự động bật Clatterly khi tai nghe được kết nối",
      "Attiva automaticamente Clatterly quando colleghi le cuffie",
      "Ativa o Clatterly automaticamente quando fones de ouvido são conectados"}},
    {TextKey::globalTitle,
     {"Global", "Atajos globales", "Raccourcis globaux", "全局", "グローバル", "Global", "Toàn cục",
      "Scorciatoie globali", "Atalhos globais"}},
    {TextKey::toggleAppShortcutTitle,
     {"Toggle Clatterly", "Activar o desactivar Clatterly", "Activer ou désactiver Clatterly",
      "开启/关闭 Clatterly", "Clatterlyのオン/オフ", "Clatterly ein- oder ausschalten",
      "Bật/tắt Clatterly", "Attiva o disattiva Clatterly", "Ativar ou desativar o Clatterly"}},
    {TextKey::toggleAppShortcutDescription,
     {"Quickly enable or disable Clatterly from anywhere",
      "Activa o desactiva Clatterly rápidamente desde cualquier lugar",
      "Active ou désactive rapidement Clatterly depuis n’importe quelle application",
      "随时随地快速开启或关闭 Clatterly", "どこからでもClatterlyをすばやくオン/オフできます",
      "Aktiviert oder deaktiviert Clatterly schnell aus jeder App heraus",
      "Bật hoặc tắt Clatterly nhanh chóng từ bất cứ đâu",
      "Attiva o disattiva rapidamente Clatterly da qualsiasi app",
      "Ativa ou desativa o Clatterly rapidamente de qualquer lugar"}},
    {TextKey::pitchVariationTitle,
     {"Pitch Variation", "Variación de tono", "Variation de hauteur", "音高变化", "ピッチの揺らぎ",
      "Tonhöhenvariation", "Biến thiên cao độ", "Variazione di intonazione", "Variação de tom"}},
    {TextKey::pitchVariationDescription,
     {"Each keystroke detunes itself a little - ± your chosen value. Keeps things human. Or "
      "haunted.",
      "Cada pulsación se desafina un poco, ± el valor que elijas. Suena más humano. O más "
      "fantasmal.",
      "Chaque frappe se désaccorde légèrement, de ± la valeur choisie. Un rendu plus "
      "humain. Ou plus spectral.",
      "每次按键都会轻微走调，幅度为 ± 您选择的数值。听起来更有人情味，或者更诡异。",
      "キーを押すたびに、選んだ値の±の範囲で音程が少しずれます。より人間らしく、"
      "あるいは少し不気味に。",
      "Jeder Tastenanschlag verstimmt sich ein wenig – um ± den gewählten Wert. Das klingt "
      "menschlich. Oder gespenstisch.",
      "Mỗi lần gõ phím sẽ lệch tông một chút, trong khoảng ± giá trị bạn chọn. Nghe tự "
      "nhiên hơn. Hoặc ma mị hơn.",
      "Ogni battuta cambia leggermente intonazione, fino a ± il valore scelto. Per un suono più "
      "umano. O più spettrale.",
      "Cada toque de tecla desafina um pouco, ± o valor escolhido. Fica mais humano. Ou mais "
      "assombrado."}},
    {TextKey::quitTitle,
     {"Quit", "Salir", "Quitter", "退出", "終了", "Beenden", "Thoát", "Esci", "Sair"}},
    {TextKey::versionTitle,
     {"Version", "Versión", "Version", "版本", "バージョン", "Version", "Phiên bản", "Versione",
      "Versão"}},
    {TextKey::quickOptionsTitle,
     {"Quick Options...", "Opciones rápidas...", "Options rapides...", "快捷选项...",
      "クイックオプション...", "Schnelloptionen...", "Tùy chọn nhanh...", "Opzioni rapide...",
      "Opções rápidas..."}},
    {TextKey::settingsTitle,
     {"Settings...", "Ajustes...", "Réglages...", "设置...", "設定...", "Einstellungen...",
      "Cài đặt...", "Impostazioni...", "Configurações..."}},
    {TextKey::aboutThisVersionMenuTitle,
     {"About this version", "Acerca de esta versión", "À propos de cette version", "关于此版本",
      "このバージョンについて", "Über diese Version", "Xem thông tin phiên bản này",
      "Riguardo questa versione", "Sobre esta versão"}},
    {TextKey::newVersionAvailableTitle,
     {"New Version Is Available!", "¡Hay una nueva versión disponible!",
      "Une nouvelle version est disponible" NBSP "!", "有新版本可用！",
      "新しいバージョンがあります！", "Eine neue Version ist verfügbar!", "Đã có phiên bản mới!",
      "È disponibile una nuova versione!", "Uma nova versão está disponível!"}},
    {TextKey::updateNowTitle,
     {"↺ Update Now", "↺ Actualizar ahora", "↺ Mettre à jour maintenant", "↺ 立即更新",
      "↺ 今すぐアップデート", "↺ Jetzt aktualisieren", "↺ Cập nhật ngay", "↺ Aggiorna ora",
      "↺ Atualizar agora"}},
    {TextKey::checkForUpdatesTitle,
     {"Check for updates...", "Buscar actualizaciones...", "Rechercher des mises à jour...",
      "检查更新...", "アップデートを確認...", "Nach Updates suchen...", "Kiểm tra cập nhật...",
      "Controlla aggiornamenti...", "Verificar atualizações..."}},
    {TextKey::updateAvailableTitle,
     {"Update Available!", "¡Actualización disponible!", "Mise à jour disponible" NBSP "!",
      "有可用更新！", "アップデートがあります！", "Update verfügbar!", "Có bản cập nhật mới!",
      "Aggiornamento disponibile!", "Atualização disponível!"}},
    {TextKey::updateAvailableMessage,
     {"A new version of Clatterly is available. Check the menu bar for the update option.",
      "Hay una nueva versión de Clatterly disponible. Busca la opción de actualización en la "
      "barra de menús.",
      "Une nouvelle version de Clatterly est disponible. L’option de mise à jour se trouve "
      "dans la barre des menus.",
      "Clatterly 有新版本可用。请在菜单栏中查看更新选项。",
      "Clatterlyの新しいバージョンが利用可能です。メニューバーからアップデートできます。",
      "Eine neue Version von Clatterly ist verfügbar. Die Option zum Aktualisieren finden "
      "Sie in der Menüleiste.",
      "Đã có phiên bản Clatterly mới. Hãy xem tùy chọn cập nhật trên thanh menu.",
      "È disponibile una nuova versione di Clatterly. Trovi l'opzione di aggiornamento nella "
      "barra dei menu.",
      "Uma nova versão do Clatterly está disponível. Procure a opção de atualização na barra "
      "de menus."}},
    {TextKey::noUpdatesTitle,
     {"No Updates Available", "No hay actualizaciones disponibles", "Aucune mise à jour disponible",
      "没有可用更新", "アップデートはありません", "Keine Updates verfügbar",
      "Không có bản cập nhật nào", "Nessun aggiornamento disponibile",
      "Nenhuma atualização disponível"}},
    {TextKey::noUpdatesMessage,
     {"You're already running the latest version of Clatterly.",
      "Ya tienes la versión más reciente de Clatterly.",
      "Vous utilisez déjà la dernière version de Clatterly.",
      "您使用的已经是最新版本的 Clatterly。", "すでに最新バージョンのClatterlyを使用しています。",
      "Sie verwenden bereits die neueste Version von Clatterly.",
      "Bạn đang dùng phiên bản Clatterly mới nhất.",
      "Stai già usando la versione più recente di Clatterly.",
      "Você já está usando a versão mais recente do Clatterly."}},
    {TextKey::updateCheckFailedTitle,
     {"Update Check Failed", "No se pudo buscar actualizaciones",
      "Échec de la recherche de mises à jour", "检查更新失败", "アップデートの確認に失敗しました",
      "Suche nach Updates fehlgeschlagen", "Kiểm tra cập nhật thất bại",
      "Controllo degli aggiornamenti non riuscito", "Falha ao verificar atualizações"}},
    {TextKey::okTitle, {"OK", "OK", "OK", "好", "OK", "OK", "OK", "OK", "OK"}},
    {TextKey::utilitiesTitle,
     {"Utilities", "Utilidades", "Utilitaires", "实用工具", "ユーティリティ", "Dienstprogramme",
      "Tiện ích", "Utilità", "Utilitários"}},
    {TextKey::keyboardCleaningTitle,
     {"Keyboard Cleaning", "Limpieza del teclado", "Nettoyage du clavier", "键盘清洁",
      "キーボードの掃除", "Tastaturreinigung", "Vệ sinh bàn phím", "Pulizia della tastiera",
      "Limpeza do teclado"}},
    {TextKey::blockKeyboardInputTitle,
     {"Block keyboard input", "Bloquear la entrada del teclado", "Bloquer la saisie au clavier",
      "阻止键盘输入", "キーボード入力をブロック", "Tastatureingaben sperren",
      "Chặn nhập liệu từ bàn phím", "Blocca l'input della tastiera",
      "Bloquear a entrada do teclado"}},
    {TextKey::blockKeyboardInputDescription,
     {"Blocks all keyboard input so you can clean your keys without triggering any actions",
      "Bloquea toda la entrada del teclado para que puedas limpiar las teclas sin activar "
      "ninguna acción",
      "Bloque toute saisie au clavier pour que vous puissiez nettoyer vos touches sans "
      "déclencher d’action",
      "阻止所有键盘输入，让您清洁按键时不会触发任何操作",
      "すべてのキーボード入力をブロックし、何も実行せずにキーを掃除できるようにします",
      "Sperrt alle Tastatureingaben, damit Sie Ihre Tasten reinigen können, ohne etwas "
      "auszulösen",
      "Chặn mọi thao tác nhập từ bàn phím để bạn vệ sinh phím mà không kích hoạt thao tác "
      "nào",
      "Blocca tutto l'input della tastiera così puoi pulire i tasti senza attivare alcuna "
      "azione",
      "Bloqueia toda a entrada do teclado para que você possa limpar as teclas sem acionar "
      "nenhuma ação"}},
    {TextKey::toggleCleaningModeShortcutTitle,
     {"Toggle Cleaning Mode", "Activar o desactivar el modo de limpieza",
      "Activer ou désactiver le mode nettoyage", "开启/关闭清洁模式", "掃除モードのオン/オフ",
      "Reinigungsmodus ein- oder ausschalten", "Bật/tắt chế độ vệ sinh",
      "Attiva o disattiva la modalità pulizia", "Ativar ou desativar o modo de limpeza"}},
    {TextKey::toggleCleaningModeShortcutDescription,
     {"Keyboard shortcut to enable or disable keyboard cleaning mode",
      "Atajo de teclado para activar o desactivar el modo de limpieza del teclado",
      "Raccourci clavier pour activer ou désactiver le mode nettoyage du clavier",
      "用于开启或关闭键盘清洁模式的快捷键", "キーボードの掃除モードをオン/オフするショートカット",
      "Tastenkurzbefehl zum Ein- oder Ausschalten des Tastaturreinigungsmodus",
      "Phím tắt để bật hoặc tắt chế độ vệ sinh bàn phím",
      "Scorciatoia da tastiera per attivare o disattivare la modalità pulizia della tastiera",
      "Atalho de teclado para ativar ou desativar o modo de limpeza do teclado"}},
    {TextKey::grantAccessTitle,
     {"Grant Access", "Conceder acceso", "Autoriser l’accès", "授予权限", "アクセスを許可",
      "Zugriff erlauben", "Cấp quyền truy cập", "Concedi l'accesso", "Conceder acesso"}},
    {TextKey::missingPermissionsTitle,
     {"⚠️ Missing Permissions", "⚠️ Faltan permisos", "⚠️ Autorisations manquantes",
      "⚠️ 缺少权限", "⚠️ 権限がありません", "⚠️ Fehlende Berechtigungen",
      "⚠️ Thiếu quyền", "⚠️ Permessi mancanti", "⚠️ Permissões ausentes"}},
    {TextKey::openDocsTitle,
     {"Open docs", "Abrir la documentación", "Ouvrir la documentation", "打开文档",
      "ドキュメントを開く", "Dokumentation öffnen", "Mở tài liệu", "Apri la documentazione",
      "Abrir a documentação"}},
    {TextKey::keyboardNotBlockedTitle,
     {"Cleaning mode cannot block a keyboard", "El modo de limpieza no puede bloquear un teclado",
      "Le mode nettoyage ne peut pas bloquer un clavier", "清洁模式无法阻止某个键盘",
      "掃除モードでブロックできないキーボードがあります",
      "Der Reinigungsmodus kann eine Tastatur nicht sperren",
      "Chế độ vệ sinh không thể chặn một bàn phím",
      "La modalità pulizia non può bloccare una tastiera",
      "O modo de limpeza não consegue bloquear um teclado"}},
    {TextKey::keyboardsNotBlockedTitle,
     {"⚠️ Not Blocked by Cleaning Mode", "⚠️ No bloqueados por el modo de limpieza",
      "⚠️ Non bloqués par le mode nettoyage", "⚠️ 清洁模式未阻止",
      "⚠️ 掃除モードでブロックされていません",
      "⚠️ Vom Reinigungsmodus nicht gesperrt",
      "⚠️ Chế độ vệ sinh không chặn được",
      "⚠️ Non bloccate dalla modalità pulizia",
      "⚠️ Não bloqueados pelo modo de limpeza"}},
    {TextKey::keyboardHeldByAnotherProgram,
     {"Another program, such as a key remapper, holds this keyboard; its keys still reach your "
      "apps.",
      "Otro programa, como un reasignador de teclas, retiene este teclado; sus teclas siguen "
      "llegando a tus aplicaciones.",
      "Un autre programme, comme un remappeur de touches, détient ce clavier" NBSP "; ses touches "
      "parviennent toujours à vos applications.",
      "另一个程序（例如按键重映射工具）占用了此键盘；它的按键仍会传到您的应用。",
      "キーリマッパーなど別のプログラムがこのキーボードを占有しているため、そのキー入力はアプリに"
      "届きます。",
      "Ein anderes Programm, etwa ein Tasten-Remapper, belegt diese Tastatur; ihre Tasten "
      "erreichen weiterhin Ihre Apps.",
      "Một chương trình khác, chẳng hạn trình ánh xạ phím, đang giữ bàn phím này; các phím của "
      "nó vẫn đến được ứng dụng của bạn.",
      "Un altro programma, come un rimappatore di tasti, tiene questa tastiera; i suoi tasti "
      "arrivano ancora alle tue app.",
      "Outro programa, como um remapeador de teclas, está retendo este teclado; as teclas dele "
      "ainda chegam aos seus aplicativos."}},
    {TextKey::keyboardGrabRefused,
     {"The system refused to block this keyboard; its keys still reach your apps.",
      "El sistema rechazó bloquear este teclado; sus teclas siguen llegando a tus aplicaciones.",
      "Le système a refusé de bloquer ce clavier" NBSP "; ses touches parviennent toujours à vos "
      "applications.",
      "系统拒绝阻止此键盘；它的按键仍会传到您的应用。",
      "システムがこのキーボードのブロックを拒否したため、そのキー入力はアプリに届きます。",
      "Das System hat das Sperren dieser Tastatur verweigert; ihre Tasten erreichen weiterhin "
      "Ihre Apps.",
      "Hệ thống từ chối chặn bàn phím này; các phím của nó vẫn đến được ứng dụng của bạn.",
      "Il sistema ha rifiutato di bloccare questa tastiera; i suoi tasti arrivano ancora alle "
      "tue app.",
      "O sistema recusou bloquear este teclado; as teclas dele ainda chegam aos seus "
      "aplicativos."}},
    // Marks the soundpacks that come with Clatterly on the settings window's soundpacks page.
    {TextKey::builtInTitle,
     {"Built-in", "Integrado", "Intégré", "内置", "内蔵", "Integriert", "Tích hợp sẵn", "Integrato",
      "Integrado"}},
    // The shortcut recorder on the settings window's shortcuts page.
    {TextKey::recordShortcutTitle,
     {"Record Shortcut", "Grabar atajo", "Enregistrer un raccourci", "录制快捷键",
      "ショートカットを記録", "Kurzbefehl aufnehmen", "Ghi phím tắt", "Registra scorciatoia",
      "Gravar atalho"}},
    {TextKey::typeShortcutTitle,
     {"Type shortcut…", "Pulsa el atajo…", "Tapez le raccourci…", "请按下快捷键…",
      "ショートカットを入力…", "Kurzbefehl drücken …", "Nhấn phím tắt…", "Premi la scorciatoia…",
      "Pressione o atalho…"}},
    {TextKey::clearShortcutTitle,
     {"Clear shortcut", "Borrar atajo", "Effacer le raccourci", "清除快捷键",
      "ショートカットを消去", "Kurzbefehl löschen", "Xóa phím tắt", "Cancella scorciatoia",
      "Limpar atalho"}},
    // The soundpacks page: importing a pack, and the catalogue's buttons and states.
    {TextKey::importButtonTitle,
     {"Import…", "Importar…", "Importer…", "导入…", "インポート…", "Importieren …", "Nhập…",
      "Importa…", "Importar…"}},
    {TextKey::importSoundpackTitle,
     {"Import Soundpack", "Importar paquete de sonidos", "Importer un pack de sons", "导入音效包",
      "サウンドパックをインポート", "Soundpack importieren", "Nhập gói âm thanh",
      "Importa pacchetto di suoni", "Importar pacote de sons"}},
    {TextKey::allFilesTitle,
     {"All files", "Todos los archivos", "Tous les fichiers", "所有文件", "すべてのファイル",
      "Alle Dateien", "Tất cả tệp", "Tutti i file", "Todos os arquivos"}},
    {TextKey::playSampleTitle,
     {"Play a sample", "Escuchar una muestra", "Écouter un extrait", "试听", "試聴する",
      "Hörprobe abspielen", "Nghe thử", "Ascolta un'anteprima", "Ouvir uma amostra"}},
    {TextKey::refreshTitle,
     {"Refresh", "Actualizar", "Actualiser", "刷新", "更新", "Aktualisieren", "Làm mới", "Aggiorna",
      "Atualizar"}},
    {TextKey::tryAgainTitle,
     {"Try again", "Volver a intentarlo", "Réessayer", "重试", "再試行", "Erneut versuchen",
      "Thử lại", "Riprova", "Tentar novamente"}},
    // Followed by a space and the reason.
    {TextKey::downloadFailedTitle,
     {"Download failed:", "No se pudo descargar:", "Échec du téléchargement" NBSP ":", "下载失败：",
      "ダウンロードに失敗しました：", "Download fehlgeschlagen:", "Tải xuống thất bại:",
      "Download non riuscito:", "Falha no download:"}},
    {TextKey::noMoreSoundpacksTitle,
     {"No more soundpacks in the catalogue", "No hay más paquetes de sonidos en el catálogo",
      "Aucun autre pack de sons dans le catalogue", "目录中没有更多音效包",
      "カタログにほかのサウンドパックはありません", "Keine weiteren Soundpacks im Katalog",
      "Không còn gói âm thanh nào khác trong danh mục",
      "Nessun altro pacchetto di suoni nel catalogo", "Não há mais pacotes de sons no catálogo"}},
    // The update path's alert when no terminal could be opened; the message is followed by
    // an empty line and the command.
    {TextKey::noTerminalTitle,
     {"No terminal found", "No se encontró ninguna terminal", "Aucun terminal trouvé", "未找到终端",
      "ターミナルが見つかりません", "Kein Terminal gefunden", "Không tìm thấy cửa sổ dòng lệnh",
      "Nessun terminale trovato", "Nenhum terminal encontrado"}},
    {TextKey::noTerminalMessage,
     {"Clatterly could not open a terminal window. To update it, run this command in a terminal:",
      "Clatterly no pudo abrir una ventana de terminal. Para actualizarlo, ejecuta este comando "
      "en una terminal:",
      "Clatterly n’a pas pu ouvrir de fenêtre de terminal. Pour le mettre à jour, exécutez "
      "cette commande dans un terminal" NBSP ":",
      "Clatterly 无法打开终端窗口。要更新它，请在终端中运行以下命令：",
      "Clatterlyはターミナルウィンドウを開けませんでした。アップデートするには、ターミナルで"
      "次のコマンドを実行してください：",
      "Clatterly konnte kein Terminalfenster öffnen. Führen Sie zum Aktualisieren diesen Befehl "
      "in einem Terminal aus:",
      "Clatterly không mở được cửa sổ dòng lệnh. Để cập nhật, hãy chạy lệnh này trong cửa sổ "
      "dòng lệnh:",
      "Clatterly non è riuscito ad aprire una finestra del terminale. Per aggiornarlo, esegui "
      "questo comando in un terminale:",
      "O Clatterly não conseguiu abrir uma janela de terminal. Para atualizá-lo, execute este "
      "comando em um terminal:"}},
};

#undef NBSP

// Tells whether row i of the table belongs to the key with value i, for each key, which is what
// lets translations() index without a search. It is constexpr so that the static_assert below can
// run it while compiling; a misplaced row then stops the build instead of showing a wrong text,
// and the check costs nothing at run time. It covers the order and number of rows only, not the
// number of strings inside a row or what they say.
constexpr bool tableFollowsKeys() {
    // The count needs its own check because the loop below visits only rows that exist. If the
    // last row, noTerminalMessage, were left out, the remaining 95 rows would still sit at their
    // own numbers and the loop would find nothing wrong, yet looking that key up would read past
    // the end of the table. A missing row in the middle would also be caught by the loop, since
    // the rows after it move up by one.
    if (std::size(kTable) != localizedTextCount) {
        return false;
    }
    // Walks the rows in order and stops at the first one out of place. With the counts already
    // known to be equal, passing for each i from 0 to 95 means that each key value in that range
    // has exactly one row: a duplicate would have to match two different positions, and a gap
    // would leave some position with the wrong key.
    for (size_t i = 0; i < std::size(kTable); ++i) {
        // The key is converted with the same cast that translations() uses for its index, so the
        // number compared here is the very number used in a lookup. For example,
        // launchAtLoginTitle is row 4 and launchAtLoginDescription row 5; with the two rows
        // swapped, i = 4 would meet a key of value 5 and the function would return false, whereas
        // without the check each of the two keys would return the other's text.
        if (static_cast<size_t>(kTable[i].key) != i) {
            return false;
        }
    }
    // Reached only when the count matches and no row is out of place, so true means that
    // kTable[static_cast<size_t>(key)] is the row of that key for each key in the list.
    return true;
}
// Adding a text takes two edits that must agree: a name in the list and a row at the same place in
// the table. Doing just one of them, or putting the row elsewhere, ends the build here. The
// message names the list because its order is the one the rows have to follow; when this fires,
// compare the table with the list from the top, as one missing row in the middle puts all the
// later ones out of step.
static_assert(tableFollowsKeys(), "one entry per text, in the order of CLATTERLY_LOCALIZED_TEXTS");
// Pins the number of texts. The assertion above is content when a key and its row are added or
// removed together; this one still fails then, so such a change has to be confirmed by editing the
// number here. With 96 texts the valid row numbers run from 0 to 95. Replacing one text by another
// leaves the count the same and passes.
static_assert(localizedTextCount == 96);

// The key names as strings, made from the same list macro that the table's order is checked
// against. The list calls the macro it is given once for each name, and #name turns that name into
// a literal, so generalTitle yields "generalTitle" followed by a comma. A renamed or added key
// therefore shows up here with no further edit. The helper macro is defined just before the list
// is expanded and removed right after, so it can't clash with another use of the list. Names come
// out in list order, which textKeyName() relies on when it indexes by key value.
constexpr std::string_view kKeyNames[] = {
#define CLATTERLY_TEXT_NAME(name) #name,
    CLATTERLY_LOCALIZED_TEXTS(CLATTERLY_TEXT_NAME)
#undef CLATTERLY_TEXT_NAME
};

}  // namespace

// Returns the texts of one key in all the languages, in the order given at Entry; picking the
// interface language is left to the caller, who has to index the array by that same order. The
// result is a reference into the constant table, not a copy, so it costs nothing and may be kept
// as long as the program runs. Texts is only an alias for the std::array type, so using it in the
// signature doesn't tie the function to this file, although the alias sits in the unnamed
// namespace.
const Texts& translations(TextKey key) {
    // The index isn't checked at run time. It is right for each key in the list because
    // tableFollowsKeys() has matched row numbers and key values during the build: okTitle, say,
    // has the value of the row it stands in. The key must therefore be one of the listed names; a
    // TextKey cast from an arbitrary number, such as 96 or more, would index beyond the last row,
    // which is undefined behaviour.
    return kTable[static_cast<size_t>(key)].texts;
}

// Gives the key's identifier as it is spelled in the list, for instance "quitTitle" for
// TextKey::quitTitle. It is the same whatever the interface language, unlike the strings from
// translations(), so it names the text itself and isn't wording meant for the interface. The view
// points at a literal and stays valid for the whole run.
std::string_view textKeyName(TextKey key) {
    // Uses the key value as an index just as translations() does and with the same precondition,
    // that the key is one of the listed names. The assertions compare the keys with kTable and not
    // with this array; the names line up because they are generated from the list in its own
    // order, so key values have to keep counting from 0 in that order, without gaps or explicit
    // values in between.
    return kKeyNames[static_cast<size_t>(key)];
}

// Joins a label such as downloadFailedTitle to the text that follows it. The label decides the
// spacing, so the function needs no language argument: Chinese and Japanese labels end in the
// full-width colon, which already carries its blank space within the character, and the others end
// in an ordinary colon that needs a space after it. "Download failed:" and "timeout" give
// "Download failed: timeout", while "下载失败：" and "timeout" give "下载失败：timeout". The result is a new
// string that owns its characters, so both arguments may go away after the call.
std::string labelledDetail(std::string_view label, std::string_view detail) {
    // ends_with compares bytes, and the full-width colon is a different, longer sequence than the
    // ASCII ":", so an ordinary colon doesn't match. The colon must be the label's very last
    // character; with anything after it, the space is added. An empty label doesn't match either,
    // so the result starts with a space, and an empty detail leaves the label with its trailing
    // space, if it gets one. The parentheses around the conditional are needed because + binds
    // tighter than ?:, and the label is turned into a std::string first so that + has a string to
    // append to.
    return std::string(label) + (label.ends_with("：") ? "" : " ") + std::string(detail);
}

}  // namespace clatterly
