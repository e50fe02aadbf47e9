/*
 * Makes text show literally in labels, tool tips, message boxes and menus, by setting the text
 * format where the widget has one and by escaping the text where it has none.
 */
#include "ui/qt/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace clatterly {

QLabel* makePlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so that the label never interprets it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void makeMessageBoxPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
}

QString plainMenuText(const QString& text) {
    QString escaped = text;
    // "Save & Quit" becomes "Save && Quit", which the menu draws with a single sign.
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace clatterly
