/*
 * Shows one settings page at a time beside a sidebar of tabs, and keeps a single window for
 * repeated opening. A change of the sidebar's row leads to showPage, which deletes the old page,
 * builds the new one and then redraws the sidebar's titles and icons. A language change redraws
 * only the sidebar here, because pages rebuild themselves. The window holds its own copy of the
 * services, and its pages refer to that copy.
 */
#include "ui/qt/SettingsWindow.h"

#include "settings/SettingsEngine.h"
#include "ui/LocalizationManager.h"
#include "ui/qt/GeneralSettingsPage.h"
#include "ui/qt/SettingsIcons.h"
#include "ui/qt/ShortcutsSettingsPage.h"
#include "ui/qt/SoundSettingsPage.h"
#include "ui/qt/SoundpacksSettingsPage.h"
#include "ui/qt/UtilitiesSettingsPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QShortcut>

#include <algorithm>

namespace clatterly {

namespace {

// The sidebar is as wide as its longest title needs, within these bounds.
constexpr int narrowestSidebar = 150;
constexpr int widestSidebar = 215;

}  // namespace

SettingsWindow::SettingsWindow(SettingsWindowServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName("settingsWindow");
    // The title is the same in every language.
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(715, 470);

    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    sidebar_ = new QListWidget(this);
    sidebar_->setObjectName("settingsSidebar");
    sidebar_->setIconSize(QSize(26, 26));
    sidebar_->setSpacing(1);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setStyleSheet(
        "QListWidget { background: rgba(128, 128, 128, 28); padding: 10px 8px; outline: none; }"
        "QListWidget::item { padding: 3px 4px; border-radius: 6px; color: palette(text); }"
        "QListWidget::item:selected { background: rgba(128, 128, 128, 45); }");
    // Rows are added in the order of allSettingsTabs, so a row number is also an index into that
    // list; the handler below and selectTab both rely on it. Text and icons are left to
    // retitleSidebar.
    for (SettingsTab tab : allSettingsTabs) {
        auto* item = new QListWidgetItem(sidebar_);
        item->setData(Qt::UserRole, static_cast<int>(tab));
        item->setSizeHint(QSize(narrowestSidebar - 20, 34));
    }
    layout_->addWidget(sidebar_);
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // A list without a current item reports row -1, which must not be used as an index.
        if (row >= 0 && static_cast<size_t>(row) < allSettingsTabs.size()) {
            showPage(allSettingsTabs[static_cast<size_t>(row)]);
        }
    });

    // The post may come from another thread, so the widgets are touched only in a call queued to
    // the window's own thread. Qt drops that call if the window is gone by then.
    languageObserver_ = ScopedObserver(
        services_.center, services_.center.addObserver(SettingsEngine::languageDidChange, [this] {
            QMetaObject::invokeMethod(
                this, [this] { retitleSidebar(); }, Qt::QueuedConnection);
        }));
    // Ctrl+W closes it like any other window of the desktop.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    // This comes last because it builds the first page through the connection above and needs the
    // sidebar and layout in place. The list has no current row yet, so setting row 0 counts as a
    // change.
    selectTab(SettingsTab::general);
}

SettingsWindow::~SettingsWindow() {
    // The observer's callback uses this window, so it is removed before anything else is torn
    // down.
    languageObserver_.reset();
}

void SettingsWindow::selectTab(SettingsTab tab) {
    for (size_t i = 0; i < allSettingsTabs.size(); ++i) {
        if (allSettingsTabs[i] == tab) {
            // Setting the row that is already current emits no signal, so the page is shown
            // directly; choosing the open tab again thus builds its page anew. In the other case
            // the signal calls showPage, and calling it here too would build the page twice.
            if (sidebar_->currentRow() == static_cast<int>(i)) {
                showPage(tab);
            } else {
                sidebar_->setCurrentRow(static_cast<int>(i));
            }
        }
    }
}

// Runs after a language change and after each page change, since both the texts and the
// highlighted icon may differ. The extras add up to 70 pixels: a widest title of 100 gives 170,
// one of 60 gives 130 and is raised to 150, and one of 160 gives 230 and is cut to 215.
void SettingsWindow::retitleSidebar() {
    int widest = 0;
    for (SettingsTab tab : allSettingsTabs) {
        widest = std::max(widest, sidebar_->fontMetrics().horizontalAdvance(QString::fromStdString(
                                      tabTitle(tab, services_.localization))));
    }
    // Icon, spacing, item padding and the list's own padding.
    sidebar_->setFixedWidth(
        std::clamp(widest + 26 + 8 + 8 + 16 + 12, narrowestSidebar, widestSidebar));
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor idle = QColor(128, 128, 128, 50);
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        const auto tab = static_cast<SettingsTab>(item->data(Qt::UserRole).toInt());
        item->setText(QString::fromStdString(tabTitle(tab, services_.localization)));
        const bool selected = tab == selectedTab_;
        item->setIcon(sidebarIcon(tab, selected ? accent : idle,
                                  selected ? QColor(Qt::white) : palette().color(QPalette::Text)));
    }
}

void SettingsWindow::showPage(SettingsTab tab) {
    // Set before retitleSidebar runs, which reads it to choose the highlighted icon.
    selectedTab_ = tab;
    // There is no page on the first call. Later the old page is destroyed before its successor is
    // made, so two pages never exist side by side.
    if (page_) {
        layout_->removeWidget(page_);
        // A page is replaced from the sidebar's signal, never from inside its own handlers.
        delete page_.data();
    }
    switch (tab) {
        case SettingsTab::general:
            page_ = new GeneralSettingsPage(services_, this);
            break;
        case SettingsTab::sound:
            page_ = new SoundSettingsPage(services_, this);
            break;
        case SettingsTab::soundpacks:
            page_ = new SoundpacksSettingsPage(services_, this);
            break;
        case SettingsTab::shortcuts:
            page_ = new ShortcutsSettingsPage(services_, this);
            break;
        case SettingsTab::utilities:
            page_ = new UtilitiesSettingsPage(services_, this);
            break;
    }
    // The sidebar has a fixed width, so the page takes all the remaining space.
    layout_->addWidget(page_, 1);
    retitleSidebar();
}

SettingsWindowController::SettingsWindowController(SettingsWindowServices services)
    : services_(std::move(services)) {}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::openSettings() {
    // The window is built only on the first call; later calls find it with the tab it last showed.
    if (!window_) {
        window_ = std::make_unique<SettingsWindow>(services_);
    }
    window_->show();
    // Clears only the minimized bit, so a maximized window stays maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

}  // namespace clatterly
