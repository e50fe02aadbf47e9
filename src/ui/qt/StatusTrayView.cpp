#include "ui/qt/StatusTrayView.h"

#include "ui/LocalizationManager.h"
#include "ui/MenuBarController.h"
#include "ui/qt/GrantAccessDialog.h"
#include "ui/qt/PlainText.h"

#include <QCursor>
#include <QMessageBox>

namespace clatterly {

StatusTrayView::StatusTrayView(MenuBarController& controller, LocalizationManager& localization,
                               Dispatcher& dispatcher, MenuWidgets::Form form,
                               const StatusIconArtwork& artwork)
    : controller_(controller),
      localization_(localization),
      dispatcher_(dispatcher),
      form_(form),
      artwork_(artwork) {
    menu_.setObjectName("statusMenu");
    tray_.setToolTip("Clatterly");
    QObject::connect(
        &tray_, &QSystemTrayIcon::activated, &tray_,
        [this](QSystemTrayIcon::ActivationReason reason) { handleActivation(reason); });
    if (form_ == MenuWidgets::Form::plain) {
        tray_.setContextMenu(&menu_);
    }
}

StatusTrayView::~StatusTrayView() {
    tray_.hide();
    tray_.setContextMenu(nullptr);
}

bool StatusTrayView::show() {
    tray_.show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusTrayView::setStatusIconAlpha(double alpha) {
    if (alpha == alpha_) {
        return;
    }
    alpha_ = alpha;
    tray_.setIcon(artwork_.icon(alpha));
}

void StatusTrayView::menuDidRebuild(const MenuModel& menu) {
    MenuWidgets::fill(menu_, menu, form_, controller_, dispatcher_);
}

void StatusTrayView::popUpMenu() {
    // The host shows the plain form itself.
    if (form_ == MenuWidgets::Form::drawn) {
        menu_.popup(QCursor::pos());
    }
}

void StatusTrayView::handleActivation(QSystemTrayIcon::ActivationReason reason) {
    if (form_ == MenuWidgets::Form::plain) {
        // The host opens the exported menu; keep it current.
        controller_.rebuildMenu();
        return;
    }
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            controller_.onStatusBarIconClick(MenuBarController::Click::primary);
            break;
        case QSystemTrayIcon::Context:
            controller_.onStatusBarIconClick(MenuBarController::Click::secondary);
            break;
        default:
            controller_.onStatusBarIconClick(MenuBarController::Click::other);
            break;
    }
}

void StatusTrayView::showImportFailure(const std::string& reason) {
    // Not modal: the import of the next archive goes on while the message is read.
    auto* box = new QMessageBox(QMessageBox::Warning, "Clatterly", "Unable to import soundpack",
                                QMessageBox::Ok);
    box->setObjectName("importFailureMessage");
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
