#include "ui/qt/StatusTrayView.h"

#include "ui/LocalizationManager.h"
#include "ui/MenuBarController.h"
#include "ui/qt/GrantAccessDialog.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/StatusNotifierTray.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace clatterly {

namespace {

bool runsOnX11() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Qt draws on X11 inside a Wayland session (Xwayland).
bool runsOnXwayland() {
    return runsOnX11() && (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                           qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland"));
}

// Tray hosts give screen positions in device pixels; Qt places windows in logical ones.
QPoint logicalFromDevice(const QPoint& position) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        const QRect deviceGeometry(geometry.topLeft(), geometry.size() * ratio);
        if (deviceGeometry.contains(position)) {
            return geometry.topLeft() + (position - geometry.topLeft()) / ratio;
        }
    }
    return position;
}

}  // namespace

StatusTrayView::StatusTrayView(MenuBarController& controller, LocalizationManager& localization,
                               Dispatcher& dispatcher, MenuWidgets::Form form,
                               const StatusIconArtwork& artwork, QDBusConnection bus)
    : controller_(controller),
      localization_(localization),
      dispatcher_(dispatcher),
      form_(form),
      artwork_(artwork),
      statusNotifier_(std::make_unique<StatusNotifierTray>(bus, form, artwork, controller)) {
    menu_.setObjectName("statusMenu");
    StatusNotifierItem& item = statusNotifier_->item();
    item.onActivate = [this](int x, int y) { handleItemActivation(x, y); };
    item.onSecondaryActivate = [this](int, int) {
        controller_.onStatusBarIconClick(MenuBarController::Click::secondary);
    };
    // Hosts send the context click only to an item without a menu: the drawn form's, where
    // it is the right click that flips the master switch.
    item.onContextMenu = [this](int, int) {
        if (form_ == MenuWidgets::Form::drawn) {
            controller_.onStatusBarIconClick(MenuBarController::Click::secondary);
        }
    };
    item.onHostChange = [this] { updateHosts(); };
}

StatusTrayView::~StatusTrayView() {
    if (xTray_) {
        xTray_->hide();
    }
}

bool StatusTrayView::show() {
    shown_ = true;
    statusNotifier_->start();
    updateHosts();
    return hasHost();
}

bool StatusTrayView::hasHost() const {
    if (statusNotifier_->item().watcherPresent()) {
        return true;
    }
    // Asked only once the X tray icon exists: Qt settles on its tray protocol at the first
    // question.
    return xTray_ && xTray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusTrayView::setHostObserver(std::function<void(bool hasHost)> observer) {
    hostObserver_ = std::move(observer);
}

void StatusTrayView::updateHosts() {
    if (!shown_) {
        return;
    }
    // The X tray icon serves where no StatusNotifierItem host runs. It is made only then,
    // so that Qt's tray icon settles on the X tray protocol and never puts a second item
    // on the bus.
    const bool useXTray = form_ == MenuWidgets::Form::drawn && runsOnX11() &&
                          !statusNotifier_->item().watcherPresent();
    if (useXTray && !xTray_) {
        xTray_ = std::make_unique<QSystemTrayIcon>();
        xTray_->setToolTip(QStringLiteral(CLATTERLY_APP_NAME));
        xTray_->setIcon(artwork_.icon(alpha_ < 0 ? MenuBarController::enabledIconAlpha : alpha_));
        QObject::connect(
            xTray_.get(), &QSystemTrayIcon::activated, xTray_.get(),
            [this](QSystemTrayIcon::ActivationReason reason) { handleXTrayActivation(reason); });
    }
    if (xTray_) {
        xTray_->setVisible(useXTray);
    }
    const bool host = hasHost();
    if (host != hadHost_) {
        hadHost_ = host;
        if (hostObserver_) {
            hostObserver_(host);
        }
    }
}

void StatusTrayView::setStatusIconAlpha(double alpha) {
    if (alpha == alpha_) {
        return;
    }
    alpha_ = alpha;
    if (xTray_) {
        xTray_->setIcon(artwork_.icon(alpha));
    }
    statusNotifier_->setIconAlpha(alpha);
}

void StatusTrayView::menuDidRebuild(const MenuModel& menu) {
    if (form_ == MenuWidgets::Form::plain) {
        statusNotifier_->showMenu(menu);
    } else {
        MenuWidgets::fill(menu_, menu, form_, controller_, dispatcher_);
    }
}

void StatusTrayView::popUpMenu() {
    // The host shows the plain form itself.
    if (form_ == MenuWidgets::Form::drawn) {
        menu_.popup(menuAnchor_.value_or(anchorWithoutPosition()));
    }
    menuAnchor_.reset();
}

void StatusTrayView::handleItemActivation(int x, int y) {
    if (form_ == MenuWidgets::Form::plain) {
        // A host that calls this instead of opening the exported menu: keep it current.
        controller_.rebuildMenu();
        return;
    }
    // A host that knows where the icon is says so; (0, 0) means it does not.
    menuAnchor_ = x != 0 || y != 0 ? logicalFromDevice(QPoint(x, y)) : anchorWithoutPosition();
    controller_.onStatusBarIconClick(MenuBarController::Click::primary);
}

void StatusTrayView::handleXTrayActivation(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger: {
            // At the pointer when it is on the icon, else at the icon.
            const QRect icon = xTray_ ? xTray_->geometry() : QRect();
            const QPoint pointer = QCursor::pos();
            if (icon.isValid()) {
                menuAnchor_ = icon.contains(pointer) ? pointer : icon.center();
            }
            controller_.onStatusBarIconClick(MenuBarController::Click::primary);
            break;
        }
        case QSystemTrayIcon::Context:
            controller_.onStatusBarIconClick(MenuBarController::Click::secondary);
            break;
        default:
            controller_.onStatusBarIconClick(MenuBarController::Click::other);
            break;
    }
}

QPoint StatusTrayView::anchorWithoutPosition() const {
    if (!runsOnXwayland()) {
        return QCursor::pos();
    }
    // Under Xwayland the pointer's position is where it last was over an X window, which
    // may be anywhere. Panels with trays sit at the top right on most Wayland desktops.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry().topRight() : QPoint();
}

void StatusTrayView::showImportFailure(const std::string& reason) {
    // Not modal: the import of the next archive goes on while the message is read.
    auto* box = new QMessageBox(QMessageBox::Warning, "Clatterly", "Unable to import soundpack",
                                QMessageBox::Ok);
    box->setObjectName("importFailureMessage");
    // Worded like Clatterly's other alerts ("好" in Chinese), also where Qt has no translation.
    box->button(QMessageBox::Ok)->setText(QString::fromStdString(localization_.okTitle()));
    box->setInformativeText(QString::fromStdString(reason));
    // The reason names files and packs: plain text, never markup.
    makeMessageBoxPlain(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void StatusTrayView::showGrantAccess(const std::string& command) {
    if (!grantAccessDialog_) {
        grantAccessDialog_ =
            new GrantAccessDialog(QString::fromStdString(localization_.grantAccessTitle()),
                                  QString::fromStdString(command), localization_.current());
        grantAccessDialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    grantAccessDialog_->show();
    grantAccessDialog_->raise();
    grantAccessDialog_->activateWindow();
}

}  // namespace clatterly
