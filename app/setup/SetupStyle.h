#pragma once

#include "core/setup/SetupPermission.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>

class QHBoxLayout;
class QVBoxLayout;

namespace kestrelink {

// The type sizes and colours of the guided setup and the readiness page. Always dark.
namespace SetupStyle {

inline constexpr int bodySize = 13;
inline constexpr int calloutSize = 12;
inline constexpr int captionSize = 11;
inline constexpr int title2Size = 20;

// The setup window's near-black.
QColor background();
QColor secondaryText();
QColor orange();
QColor pink();
QColor purple();
QColor cyan();
QColor mint();
QColor color(SetupColor color);
// The dark palette of the setup's window and sheets.
QPalette palette();

QLabel* text(const QString& text, int size, QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);
// Wrapping text in the secondary colour.
QLabel* secondary(const QString& text, int size, QWidget* parent = nullptr);
void setTextColor(QLabel* label, const QColor& color);
// A symbol in front of a text, as one row; `text` receives the text label.
QWidget* symbolLabel(const QString& symbol, const QString& caption, const QColor& symbolColor, int size,
                     QWidget* parent = nullptr, QLabel** text = nullptr);
QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent = nullptr);
// A vertical layout on `widget` with `spacing` between items and `inset` on every side.
QVBoxLayout* column(QWidget* widget, int spacing, int inset = 0);

} // namespace SetupStyle

// A pressable card, one of several choices (a radio button to assistive tools): a rounded
// rectangle filled with white at an opacity, its content in a row. The whole card takes the
// click; the content dims while pressed.
class SetupCard : public QAbstractButton {
    Q_OBJECT
public:
    SetupCard(const QString& accessibleName, qreal radius, int inset, QWidget* parent = nullptr);

    QHBoxLayout* content() const { return m_content; }
    // Call once the content is in place.
    void finishContent();
    void setFillOpacity(qreal opacity);
    qreal fillOpacity() const { return m_fillOpacity; }
    // The selected trait: the card reads as checked to assistive tools.
    void setSelected(bool selected);
    // Whether a press chooses the card (a provider without a key opens its sheet instead): an
    // arrow key moves onto such a card without pressing it.
    void setChoosable(bool choosable) { m_choosable = choosable; }
    bool choosable() const { return m_choosable; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    QHBoxLayout* m_content;
    qreal m_radius;
    qreal m_fillOpacity = 0.04;
    bool m_choosable = true;
};

// The wide white button at the foot of the setup, and the readiness page's "Run guided setup".
// Focused, it takes Space, Return and keypad Enter as every focused button does.
class SetupPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    SetupPrimaryButton(const QString& title, int fontSize, QMargins padding, qreal radius, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMargins m_padding;
    qreal m_radius;
};

} // namespace kestrelink
