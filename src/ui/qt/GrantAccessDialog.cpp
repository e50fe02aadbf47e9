#include "ui/qt/GrantAccessDialog.h"

#include "ui/PermissionHelp.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace clatterly {

GrantAccessDialog::GrantAccessDialog(const QString& title, const QString& command,
                                     AppLanguage language, QWidget* parent)
    : QDialog(parent), command_(new QLineEdit(command, this)), copy_(new QPushButton(this)) {
    const GrantAccessTexts& texts = grantAccessTexts(language);
    setObjectName("grantAccessDialog");
    setWindowTitle(title);

    auto* explanation =
        new QLabel(QString::fromUtf8(texts.explanation.data(),
                                     static_cast<qsizetype>(texts.explanation.size())),
                   this);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);

    command_->setObjectName("grantAccessCommand");
    command_->setReadOnly(true);
    command_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    command_->setMinimumWidth(command_->fontMetrics().horizontalAdvance(command) + 24);

    const auto qt = [](std::string_view text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    copy_->setObjectName("copyCommandButton");
    copy_->setText(qt(texts.copy));
    connect(copy_, &QPushButton::clicked, this, [this, qt, copied = texts.copied] {
        QGuiApplication::clipboard()->setText(command_->text());
        copy_->setText(qt(copied));
    });

    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(command_, 1);
    commandRow->addWidget(copy_);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(qt(texts.close), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(commandRow);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

}  // namespace clatterly
