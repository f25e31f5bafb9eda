#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kestrelink {

// The capsule look of the meeting and library actions ("Record a meeting", "Start
// recording"): `primary` is the light capsule with a black label, the other a faint one with
// a thin border and a white label.
struct MeetingActionStyle {
    bool primary = false;

    static constexpr int fontSize = 13;
    static constexpr int horizontalPadding = 16;
    static constexpr int verticalPadding = 10;
    static constexpr int symbolSpacing = 6;

    QColor labelColor() const;
    QColor fill() const;
    QColor border() const;
    // 0.4 while disabled, pressed or not; otherwise 0.7 while pressed.
    static double opacity(bool enabled, bool pressed);
};

// A button drawn in `MeetingActionStyle`: an optional symbol before its title, drawn and read
// as written. Only the capsule takes clicks.
class MeetingActionButton : public QAbstractButton {
    Q_OBJECT
public:
    MeetingActionButton(const QString& title, const QString& symbol, bool primary, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    const MeetingActionStyle& style() const { return m_style; }
    // Stretched across the width it is given, its label centred.
    void setStretched(bool stretched);
    double contentOpacity() const { return MeetingActionStyle::opacity(isEnabled(), isDown()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    MeetingActionStyle m_style;
    QString m_symbol;
};

} // namespace kestrelink
