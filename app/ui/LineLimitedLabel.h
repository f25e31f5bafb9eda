#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kestrelink {

// Lays `text` out in at most `maxLines` lines of `width`, breaking at word boundaries (inside
// a word only when it is too long); the last line is cut with an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines);

// Plain text wrapped over at most `lines` lines; the last one shown ends in "…" when the text
// goes on. Line breaks of the text start new lines. Drawn in the widget's font and its
// palette's window text colour.
class LineLimitedLabel : public QWidget {
    Q_OBJECT
public:
    LineLimitedLabel(const QString& text, int lines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The lines as drawn at the current width.
    QStringList shownLines() const { return layoutLines(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    QString m_text;
    int m_lines;
};

} // namespace kestrelink
