#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kestrelink {

// Lays `text` out in at most `maxLines` lines of `width`, breaking at word boundaries (inside
// a word only when it is too long); the last line is cut with an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines);

// A plain text wrapped onto at most a number of lines, the last one cut at its end when the
// text is longer. Line breaks of the text start new lines.
class LineLimitedLabel : public QWidget {
    Q_OBJECT
public:
    LineLimitedLabel(const QString& text, const QFont& font, const QColor& color, int maxLines,
                     QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The lines drawn at the present width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    QColor m_color;
    int m_maxLines;
};

} // namespace kestrelink
