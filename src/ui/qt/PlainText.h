#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

namespace clatterly {

// Names from packs, the catalogue, the sound server and the file system are text, never
// markup: Qt takes a label's or a tool tip's text for rich text when it looks like HTML,
// and rich text draws fonts and colours and loads <img> sources from the disk.

// A label that shows `text` exactly as it is.
QLabel* makePlainLabel(const QString& text, QWidget* parent = nullptr);

// A tool tip that shows `text` exactly as it is: plain text as it is, text that Qt would
// take for markup escaped inside a paragraph that keeps its line breaks.
QString plainToolTip(const QString& text);

// Makes every text of the box plain, its informative text too (QMessageBox::setTextFormat
// leaves that one to guess). Call it after the texts are set.
void makeMessageBoxPlain(QMessageBox& box);

// A menu entry's text that shows `text` exactly as it is: "&" marks a mnemonic in menus,
// so a literal one is doubled.
QString plainMenuText(const QString& text);

}  // namespace clatterly
