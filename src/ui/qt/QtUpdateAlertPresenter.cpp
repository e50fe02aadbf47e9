#include "ui/qt/QtUpdateAlertPresenter.h"

#include <QMessageBox>
#include <QPushButton>

namespace clatterly {

void QtUpdateAlertPresenter::present(const UpdateAlert& alert) {
    QMessageBox box;
    box.setIcon(alert.style == UpdateAlert::Style::warning ? QMessageBox::Warning
                                                           : QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Clatterly"));
    box.setText(QString::fromStdString(alert.title));
    // A message may quote a command's error output: plain text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QString::fromStdString(alert.message));
    box.setTextFormat(Qt::PlainText);
    box.addButton(QString::fromStdString(alert.buttonTitle), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace clatterly
