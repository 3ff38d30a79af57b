/*
 * Two edit boxes that take the fixed-pitch font at construction; the multi-line one is a log that
 * grows at its end through a cursor on its document.
 */
#include "controls/fixed_font_edit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "controls/dialog_units.h"

CFixedFontEdit::CFixedFontEdit(QWidget* parent) : QLineEdit(parent)
{
    setFont(FixedPitchFont());
}

CFixedFontEdit::~CFixedFontEdit() = default;

CFixedFontLogEdit::CFixedFontLogEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(FixedPitchFont());
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Otherwise the undo history would grow with each appended line.
    setUndoRedoEnabled(false);
}

CFixedFontLogEdit::~CFixedFontLogEdit() = default;

void CFixedFontLogEdit::AppendLine(const QString& line)
{
    QTextDocument* doc = document();
    // Read before inserting: an empty document already has one block, which takes the first line,
    // so only later lines need insertBlock.
    const bool empty = doc->isEmpty();
    if (empty && line.isEmpty())
        return;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!empty)
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    // Caret to the end and the newest line into view.
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CFixedFontLogEdit::ClearText() { clear(); }

QString CFixedFontLogEdit::Text() const
{
    QString text = toPlainText();
    // toPlainText parts the lines with a bare \n, so each one is widened to \r\n.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}
