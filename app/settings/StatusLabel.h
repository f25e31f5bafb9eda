#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace kestrelink {

// A short status: a symbol or a small dot, then a text, side by side.
class StatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit StatusLabel(QWidget* parent = nullptr);

    // `symbol` names a symbol; an empty name draws a 6-point dot in `markColor`.
    void setStatus(const QString& symbol, const QColor& markColor, const QString& text, const QColor& textColor);
    void setTextFont(const QFont& font);

    QString text() const;
    QString symbol() const { return m_symbol; }
    QColor markColor() const { return m_markColor; }
    QColor textColor() const;

private:
    QLabel* m_mark;
    QLabel* m_text;
    QString m_symbol;
    QColor m_markColor;
};

} // namespace kestrelink
