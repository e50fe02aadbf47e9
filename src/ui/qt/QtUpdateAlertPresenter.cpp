/*
 * Shows an update alert in a message box and returns once the user has closed it.
 */
#include "ui/qt/QtUpdateAlertPresenter.h"

#include "ui/qt/PlainText.h"

#include <QMessageBox>
#include <QPushButton>

namespace clatterly {

void QtUpdateAlertPresenter::present(const UpdateAlert& alert) {
    QMessageBox box;
    box.setIcon(alert.style == UpdateAlert::Style::warning ? QMessageBox::Warning
                                                           : QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Clatterly"));
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    box.addButton(QString::fromStdString(alert.buttonTitle), QMessageBox::AcceptRole);
    // A message may quote a command's error output: plain text, never markup.
    makeMessageBoxPlain(box);
    // Runs its own event loop until the box is closed. The result is dropped, as the single button
    // leaves nothing to decide.
    box.exec();
}

}  // namespace clatterly
