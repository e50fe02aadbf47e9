/*
 * Shows a command the user can copy and run and, where the helper can be started, a button that
 * runs it for them. That button leads to grantNow, which starts one process at a time, and each
 * ending of it, including a failed start, goes through grantFinished. There process_ is cleared
 * and the result is shown. A non-null process_ means an attempt is still under way.
 */
#include "ui/qt/GrantAccessDialog.h"

#include "platform/linux/session/InputAccessGrant.h"
#include "ui/LocalizedText.h"
#include "ui/PermissionHelp.h"
#include "ui/SessionTexts.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace clatterly {

namespace {

QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

GrantAccessDialog::GrantAccessDialog(const QString& title, const QString& command,
                                     AppLanguage language, QWidget* parent)
    : QDialog(parent),
      language_(language),
      command_(new QLineEdit(command, this)),
      copy_(new QPushButton(this)) {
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
    // Wide enough for the whole command in the fixed font, with 24 pixels to spare for the field's
    // frame and margins.
    command_->setMinimumWidth(command_->fontMetrics().horizontalAdvance(command) + 24);

    const auto qt = [](std::string_view text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    copy_->setObjectName("copyCommandButton");
    copy_->setText(qt(texts.copy));
    // The copied text is captured by value because the lambda runs long after the constructor's
    // locals are gone. The button keeps that wording until the dialog closes.
    connect(copy_, &QPushButton::clicked, this, [this, qt, copied = texts.copied] {
        QGuiApplication::clipboard()->setText(command_->text());
        copy_->setText(qt(copied));
    });

    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(command_, 1);
    commandRow->addWidget(copy_);

    auto* buttons = new QDialogButtonBox(this);
    // The reject role makes the box emit rejected, which the next connection turns into closing
    // the dialog.
    buttons->addButton(qt(texts.close), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(commandRow);

    // Offered only where it can work: pkexec and the helper are installed.
    if (InputAccessGrant::command(InputAccessGrant::Mode::Grant).problem.empty()) {
        auto* oneStep =
            new QLabel(qtText(sessionText(SessionText::oneStepGrantExplanation, language)), this);
        oneStep->setObjectName("oneStepGrantExplanation");
        oneStep->setWordWrap(true);
        // The button and the status label are created in this branch alone. grantNow and
        // grantFinished use both without a test, which holds because this button is the way into
        // them.
        grantNow_ =
            new QPushButton(qtText(sessionText(SessionText::grantNowTitle, language)), this);
        grantNow_->setObjectName("grantNowButton");
        connect(grantNow_, &QPushButton::clicked, this, [this] { grantNow(); });
        grantStatus_ = new QLabel(this);
        grantStatus_->setObjectName("grantStatus");
        grantStatus_->setWordWrap(true);
        // The helper's own words on a failure are shown as they are, never as markup.
        grantStatus_->setTextFormat(Qt::PlainText);
        auto* grantRow = new QHBoxLayout;
        grantRow->addWidget(grantNow_);
        grantRow->addWidget(grantStatus_, 1);
        layout->addSpacing(8);
        layout->addWidget(oneStep);
        layout->addLayout(grantRow);
    }
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

void GrantAccessDialog::grantNow() {
    if (process_ != nullptr) {
        return;  // the authorization asked for is still open
    }
    // Worked out afresh at every click, since the answer may have changed while the dialog was
    // open. A problem found now is reported like a failed run, with no process started.
    const auto command = InputAccessGrant::command(InputAccessGrant::Mode::Grant);
    if (!command.problem.empty()) {
        grantFinished(-1, QString::fromStdString(command.problem));
        return;
    }
    QStringList arguments;
    // The first element is the program itself, so the arguments start at index 1: of three
    // elements, the last two are passed.
    for (size_t i = 1; i < command.argv.size(); ++i) {
        arguments << QString::fromStdString(command.argv[i]);
    }
    process_ = new QProcess(this);
    grantNow_->setEnabled(false);
    grantStatus_->setText(qtText(sessionText(SessionText::grantWaitingText, language_)));
    // After a crash the exit code means nothing, so -1 stands in for it and leads to the failed
    // outcome.
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus how) {
        const QString errors = QString::fromLocal8Bit(process_->readAllStandardError());
        grantFinished(how == QProcess::NormalExit ? exitCode : -1, errors);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process that never started does not emit finished, so that case has to end here. Other
        // errors are left alone: a crash, for one, is followed by finished, and handling both
        // would end the attempt twice.
        if (error == QProcess::FailedToStart) {
            grantFinished(-1, process_->errorString());
        }
    });
    // pkexec asks through the desktop's polkit agent; nothing is read from the terminal.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->start(QString::fromStdString(command.argv[0]), arguments);
}

// Ends an attempt, whether or not a process was started for it. A negative status means there is
// no usable exit code, and errors then carries the reason if one is known.
void GrantAccessDialog::grantFinished(int exitStatus, const QString& errors) {
    if (process_ != nullptr) {
        // This runs inside a signal of the process itself, so deletion waits for the event loop.
        // Clearing the pointer at once lets grantNow start another attempt.
        process_->deleteLater();
        process_ = nullptr;
    }
    QString text;
    switch (exitStatus < 0 ? InputAccessGrant::Outcome::Failed
                           : InputAccessGrant::outcomeOfExitStatus(exitStatus)) {
        case InputAccessGrant::Outcome::Done:
            // The permission watch of the running Clatterly takes it from here.
            grantStatus_->setText(qtText(sessionText(SessionText::grantDoneText, language_)));
            // Returning here leaves the button disabled after a success. The other outcomes go on
            // to the end, where it is enabled for another try.
            return;
        case InputAccessGrant::Outcome::NotAuthorized:
            text = qtText(sessionText(SessionText::grantRefusedText, language_));
            break;
        case InputAccessGrant::Outcome::Failed: {
            // The last line that is not empty serves as the detail: "a\nb\n" gives "b". With no
            // output at all, the exit status is shown instead.
            const QStringList lines = errors.trimmed().split('\n', Qt::SkipEmptyParts);
            const std::string detail =
                lines.isEmpty()
                    ? labelledDetail(sessionText(SessionText::grantExitStatusText, language_),
                                     std::to_string(exitStatus))
                    : lines.last().trimmed().toStdString();
            text = QString::fromStdString(
                labelledDetail(sessionText(SessionText::grantFailedText, language_), detail));
            break;
        }
    }
    grantStatus_->setText(text);
    grantNow_->setEnabled(true);
}

}  // namespace clatterly
