#pragma once

#include "app/ui/AccentGradient.h"

#include <QAbstractButton>

#include <optional>

namespace kestrelink {

// A button that is only a symbol, in a colour or filled with a gradient, drawn with the
// full-area button look. It takes the focus from the keyboard and then wears a ring; give it
// an accessible name, since it has no text to be read by.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, int size, QColor color, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, QColor color);
    void setGradient(const AccentGradient& gradient);
    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }

    QSize sizeHint() const override { return {m_size + 2, m_size + 2}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_size;
    QColor m_color;
    std::optional<AccentGradient> m_gradient;
};

} // namespace kestrelink
