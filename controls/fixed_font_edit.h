// Edit boxes in the fixed-pitch font ("Courier New" 10 point, FixedPitchFont()).
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

// Single-line box: the demo page's read-only Temp and Resistance boxes.
class CFixedFontEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CFixedFontEdit(QWidget* parent = nullptr);
    ~CFixedFontEdit() override;
};

// Multi-line, read-only box: the main window's activity log. Lines are appended in constant
// time (the text is not rewritten for each line); the newest line is scrolled into view.
class CFixedFontLogEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CFixedFontLogEdit(QWidget* parent = nullptr);
    ~CFixedFontLogEdit() override;

    // Adds line as the new last line: the first line of an empty log has no line break before
    // it; an empty line added to an empty log changes nothing. Puts the caret at the end.
    void AppendLine(const QString& line);
    // Empties the log; the next line again starts without a line break.
    void ClearText();
    // The whole text with lines joined by "\r\n", as the log shows it.
    QString Text() const;
};
