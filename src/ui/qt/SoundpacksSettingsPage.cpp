/*
 * Shows the installed and online soundpacks by category and passes the user's install, remove,
 * retry and import choices on. Packs, downloads and errors are held by service_, and the widgets
 * are drawn from what it reports. A change in the service goes through scheduleRefresh() to
 * refresh(), which compares layoutSignature() with the signature of the last build. If they differ
 * the whole page is rebuilt; otherwise just the progress bars move. A rebuild therefore has to
 * renew both builtSignature_ and progressBars_, which refresh() relies on.
 */
#include "ui/qt/SoundpacksSettingsPage.h"

#include "settings/SettingsEngine.h"
#include "soundpacks/SoundpackRegistryService.h"
#include "ui/LocalizationManager.h"
#include "ui/SettingsPageModel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace clatterly {

namespace {

// Gives nothing when the dialog is cancelled. Choosing /packs/blue.zip returns that path, while
// /packs/blue/config.json returns /packs/blue.
std::optional<std::filesystem::path> askForArchive(QWidget* parent, const LocalizationManager& l) {
    // The ";;" parts two filters: the known pack files, in both letter cases for dialogs that
    // match case-sensitively, and all files.
    const QString file = QFileDialog::getOpenFileName(
        parent, QString::fromStdString(l.importSoundpackTitle()), QString(),
        QString::fromStdString(l.soundpacksTitle()) +
            QStringLiteral(" (*.clatterly *.CLATTERLY *.zip *.ZIP config.json);;") +
            QString::fromStdString(l.allFilesTitle()) + QStringLiteral(" (*)"));
    if (file.isEmpty()) {
        return std::nullopt;
    }
    // A Mechvibes pack folder is chosen by its config.json; the folder is what is imported.
    const std::filesystem::path path(file.toStdString());
    // The name must match exactly; any other file is returned as it is.
    return path.filename() == "config.json" ? path.parent_path() : path;
}

// A pack's control with a play button before it, which sounds a phrase (or a few clicks) in
// the pack without choosing it.
QWidget* withPreviewButton(QWidget* control, const Uuid& id,
                           const std::function<void(const Uuid&)>& preview,
                           const LocalizationManager& l) {
    // `control` may be none: the play button stands alone.
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The lambda copies `preview` and `id`, because both arrive as references and the button
    // outlives this call.
    auto* play = makeGlyphButton(QStringLiteral("▶"), QString::fromStdString(l.playSampleTitle()),
                                 [preview, id] {
                                     // Calling an empty std::function would throw, so without a
                                     // preview callback a click does nothing.
                                     if (preview) {
                                         preview(id);
                                     }
                                 });
    play->setObjectName(QString::fromStdString("preview-" + id.toString()));
    layout->addWidget(play);
    if (control != nullptr) {
        // The layout makes `box` the parent of the control, so the two are deleted together.
        layout->addWidget(control);
    }
    return box;
}

}  // namespace

SoundpacksSettingsPage::SoundpacksSettingsPage(SettingsWindowServices& services, QWidget* parent)
    : SettingsPage(services, parent), service_(services.makeRegistryService()) {
    setObjectName("soundpacksPage");
    // The default chooser, which setArchiveChooser() can replace later. It reads the localization
    // on each call, so the dialog follows the current language.
    chooseArchive_ = [this] { return askForArchive(this, services_.localization); };
    service_->setChangeHandler([this] { scheduleRefresh(); });
    // The library can change outside this page, so both the ids of installed registry packs and
    // the list of custom packs are read again.
    observe(SettingsEngine::soundpackLibraryDidChange, [this] {
        service_->refreshInstalledIds();
        service_->refreshCustomSoundpacks();
    });
    // The installed packs show while the catalogue loads (or fails to).
    service_->refreshCustomSoundpacks();
    build();
    service_->fetchManifest();
}

// The handler captures this page. Members declared after service_, such as progressBars_, are
// destroyed before it, so the handler is removed first and no late change can reach a page that is
// partly gone.
SoundpacksSettingsPage::~SoundpacksSettingsPage() {
    service_->setChangeHandler(nullptr);
}

void SoundpacksSettingsPage::scheduleRefresh() {
    // The service changes several fields in a row; the page follows once they are done.
    if (!refreshScheduled_) {
        // Further changes before the timer fires find the flag set and add no second refresh.
        refreshScheduled_ = true;
        // A zero timer runs once control is back in the event loop, so a change reported from
        // inside a button's click does not rebuild the page during that click. With `this` as
        // context, the call is dropped if the page is destroyed first.
        QTimer::singleShot(0, this, [this] { refresh(); });
    }
}

void SoundpacksSettingsPage::refresh() {
    // Cleared before the work, so that a change reported during the refresh can schedule another
    // one.
    refreshScheduled_ = false;
    // Anything but download progress has changed: the rebuild also draws the bars at their current
    // values, so nothing is left to update.
    if (layoutSignature() != builtSignature_) {
        rebuild();
        return;
    }
    for (const auto& [id, bar] : progressBars_) {
        // The QPointer turns null when its bar is deleted, for example together with its section.
        if (bar) {
            // The keys were written by categorySection() with toString(), which is why the parse
            // result is used unchecked.
            const auto progress = service_->downloadProgress(*Uuid::parse(id));
            // Without a known progress the range 0 to 0 makes Qt show a busy bar. With one, 0.427
            // becomes 42, as the cast drops the fraction.
            bar->setRange(0, progress ? 100 : 0);
            bar->setValue(progress ? static_cast<int>(*progress * 100) : 0);
        }
    }
}

// Joins the state that the rows depend on into one string, to be compared and never parsed. It
// starts with "1||" while loading without an error. A newly displayed value must be added here, or
// a change in it alone will not redraw the page. Progress stays out, since it would otherwise
// cause a rebuild at each step of a download.
std::string SoundpacksSettingsPage::layoutSignature() const {
    std::string signature =
        std::to_string(service_->isLoading()) + "|" + service_->errorMessage().value_or("") + "|";
    // Pointers, because a braced list of the lists themselves would copy them.
    for (const auto* entries : {&service_->keyboardEntries(), &service_->mouseEntries()}) {
        for (const auto& entry : *entries) {
            signature += entry.id.toString() + entry.metadata.name +
                         std::to_string(service_->installedIds().contains(entry.id)) +
                         std::to_string(service_->downloadingIds().contains(entry.id)) +
                         service_->installError(entry.id).value_or("");
        }
        signature += "|";
    }
    for (const auto* packs :
         {&service_->customKeyboardSoundpacks(), &service_->customMouseSoundpacks()}) {
        for (const auto& pack : *packs) {
            signature += pack.id.toString() + pack.path + pack.name + pack.brand + pack.author;
        }
        signature += "|";
    }
    // Titles and button texts are set while building, so a change of language must count as a
    // change of layout.
    return signature + std::to_string(static_cast<int>(services_.localization.current()));
}

void SoundpacksSettingsPage::rebuild() {
    clearSections();
    // These point to bars of the sections just cleared; categorySection() enters the new ones.
    progressBars_.clear();
    // Taken before the sections are built, so refresh() later compares against the state this
    // build started from.
    builtSignature_ = layoutSignature();
    const LocalizationManager& l = services_.localization;

    auto* explore = new SettingsSection(text(l.exploreTitle()));
    explore->setObjectName("exploreSection");
    auto* folderButtons = new QWidget;
    auto* folderLayout = new QHBoxLayout(folderButtons);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    auto* import = new QPushButton(text(l.importButtonTitle()), folderButtons);
    import->setObjectName("importSoundpackButton");
    // Some room around the longer words of other languages ("Importieren …").
    import->setMinimumWidth(import->fontMetrics().horizontalAdvance(import->text()) + 24);
    connect(import, &QPushButton::clicked, this, [this] { importArchive(); });
    auto* open = makeOpenButton(
        text(l.openTitle()), [this] { services_.openSoundpacksFolder(); }, folderButtons);
    open->setObjectName("soundpackDirectoryButton");
    folderLayout->addWidget(import);
    folderLayout->addWidget(open);
    // The last argument says whether the row ends its section: false here, true for the guide
    // below.
    explore->addRow("soundpackDirectoryRow", text(l.soundpackDirectoryTitle()), {}, folderButtons,
                    false);
    const std::string guide = soundpackGuideURL(services_.siteBaseURL, services_.appVersion);
    explore->addRow("soundpackCreationGuideLink", text(l.soundpackCreationGuideTitle()), {},
                    makeOpenButton(text(l.openTitle()), [this, guide] { openURL(guide); }), true);
    addSection(explore);

    addSection(categorySection(text(l.keyboardTitle()), SoundpackRole::Keyboard));
    addSection(categorySection(text(l.mouseTitle()), SoundpackRole::Mouse));
    finishSections();
}

// Builds the section of one role. soundpackSectionRows() decides which rows appear and in what
// order; this method turns each into widgets and ties their buttons to service_. The role's name
// prefixes the object names, which keeps the two sections apart.
QWidget* SoundpacksSettingsPage::categorySection(const QString& title, SoundpackRole role) {
    const bool isMouse = role == SoundpackRole::Mouse;
    const std::string_view roleName = soundpackRoleName(role);
    // A string_view need not end in a null character, so its length is passed along.
    const QString category = QString::fromLatin1(roleName.data(), qsizetype(roleName.size()));
    auto* section = new SettingsSection(title);
    section->setObjectName(category + "Section");
    const LocalizationManager& l = services_.localization;
    // The manifest is fetched as a whole, so the button in either section reloads both categories.
    auto* refresh = makeGlyphButton(QStringLiteral("⟳"), text(l.refreshTitle()),
                                    [this] { service_->fetchManifest(); });
    refresh->setObjectName(category + "RefreshButton");
    section->setTrailing(refresh);

    // Only the presence of an error matters for choosing rows; its text is read from the service
    // when the failed row is drawn.
    const auto rows = soundpackSectionRows(
        isMouse ? service_->mouseEntries() : service_->keyboardEntries(),
        isMouse ? service_->customMouseSoundpacks() : service_->customKeyboardSoundpacks(),
        service_->installedIds(), service_->downloadingIds(), service_->isLoading(),
        service_->errorMessage().has_value());
    using Kind = SoundpackSectionRow::Kind;
    for (const SoundpackSectionRow& row : rows) {
        switch (row.kind) {
            case Kind::registry: {
                // A copy, since `rows` ends with this method while the button lambdas keep using
                // the entry.
                const SoundpackRegistryEntry entry = *row.entry;
                const std::string id = entry.id.toString();
                QWidget* control = nullptr;
                // Downloading is tested first, so a pack that is also installed shows its bar and
                // no remove button.
                if (row.isDownloading) {
                    auto* bar = new QProgressBar;
                    bar->setObjectName(text("progress-" + id));
                    bar->setFixedWidth(60);
                    bar->setTextVisible(false);
                    // A rebuild in mid-download shows what has arrived, not a busy bar.
                    const auto progress = service_->downloadProgress(entry.id);
                    bar->setRange(0, progress ? 100 : 0);
                    bar->setValue(progress ? static_cast<int>(*progress * 100) : 0);
                    // Lets refresh() move this bar without a rebuild.
                    progressBars_[id] = bar;
                    control = bar;
                } else if (row.isInstalled) {
                    control = makeGlyphButton(
                        QStringLiteral("✕"), QStringLiteral("Remove soundpack"),
                        [this, entry] { service_->uninstallRegistrySoundpack(entry); });
                    // Named before it is wrapped, so the name belongs to the button and not to the
                    // box around it.
                    control->setObjectName(text("uninstall-" + id));
                    control = withPreviewButton(control, entry.id, services_.previewSoundpack, l);
                } else {
                    // After a failure the same button tries again.
                    const auto failure = service_->installError(entry.id);
                    control = makeGlyphButton(
                        QStringLiteral("↓"),
                        failure ? text(l.tryAgainTitle()) : QStringLiteral("Install soundpack"),
                        [this, entry] { service_->installSoundpack(entry); });
                    control->setObjectName(text("install-" + id));
                }
                std::string subtitle = registryRowSubtitle(entry);
                // While a new attempt is running, the message of the last failure is held back.
                if (const auto failure = service_->installError(entry.id);
                    failure && !row.isDownloading) {
                    subtitle += "\n" + labelledDetail(l.downloadFailedTitle(), *failure);
                }
                section->addRow(text("entry-" + id), text(entry.metadata.name), text(subtitle),
                                control, row.isLast);
                break;
            }
            case Kind::custom: {
                // Copied for the same reason as the registry entry: the remove button outlives
                // `rows`.
                const Soundpack pack = *row.pack;
                // A pack that comes with Clatterly cannot be removed: it has no button for it,
                // only a blank of the same size, so the play buttons stay in one column.
                QWidget* remove =
                    makeGlyphButton(QStringLiteral("✕"), QStringLiteral("Remove soundpack"),
                                    [this, pack] { service_->uninstallCustomSoundpack(pack); });
                if (row.isBuiltIn) {
                    // The button is made even for a built-in pack, because its size hint gives the
                    // size of the blank.
                    const QSize size = remove->sizeHint();
                    // Not yet in a layout and without a given parent, so it has to be deleted by
                    // hand.
                    delete remove;
                    remove = new QWidget;
                    remove->setFixedSize(size);
                } else {
                    remove->setObjectName(text("uninstall-" + pack.id.toString()));
                }
                section->addRow(text("custom-" + pack.id.toString()), text(pack.name),
                                text(customRowSubtitle(pack, services_.localization)),
                                withPreviewButton(remove, pack.id, services_.previewSoundpack, l),
                                row.isLast);
                break;
            }
            case Kind::fetching: {
                auto* bar = new QProgressBar;
                // Equal limits make Qt show a busy bar, as there is no amount to report.
                bar->setRange(0, 0);
                bar->setFixedWidth(48);
                bar->setTextVisible(false);
                section->addRow(category + "Status", QStringLiteral("Fetching soundpacks..."), {},
                                bar, true);
                break;
            }
            case Kind::failed: {
                auto* retry = new QPushButton(QStringLiteral("Retry"));
                connect(retry, &QPushButton::clicked, this, [this] { service_->fetchManifest(); });
                section->addRow(category + "Status", QStringLiteral("Failed to load soundpacks"),
                                text(service_->errorMessage().value_or("")), retry, true);
                break;
            }
            case Kind::empty:
                // The fetching, failed and empty rows share this object name. The wording depends
                // on whether packs are listed above it.
                section->addRow(category + "Status",
                                row.followsOtherRows ? text(l.noMoreSoundpacksTitle())
                                                     : QStringLiteral("No soundpacks available"),
                                {}, nullptr, true);
                break;
        }
    }
    return section;
}

// A cancelled choice does nothing. No refresh is requested here: the page follows changes through
// service_ and the library notification.
void SoundpacksSettingsPage::importArchive() {
    if (auto file = chooseArchive_()) {
        services_.importArchive(*file);
    }
}

}  // namespace clatterly
