#pragma once

#include <QWidget>

namespace kestrelink {

class ShortcutRecorder;
struct KeyCapLayout;

// The focusable field of a shortcut recorder: a click, Space or Return starts recording, which
// lasts while it keeps the keyboard focus; Tab always moves on. While it records it holds the
// keyboard, so that every key press reaches it, and says in place why it refuses one. Shows
// the current shortcut as key caps, growing for a long one. Key presses are translated to
// stored key codes
// by physical key (the X keycode), not by the character they produce. Assistive tools read it
// as a button named by what it shows, whose press starts recording.
class HotkeyField : public QWidget {
    Q_OBJECT

public:
    HotkeyField(ShortcutRecorder& recorder, QWidget* parent = nullptr);
    ~HotkeyField() override;

    // The field's width: its caps' own, within these bounds.
    static constexpr int narrowestWidth = 144;
    static constexpr int widestWidth = 232;

    QSize sizeHint() const override;

    // What the field reads out to assistive technology.
    QString accessibleText() const;
    // Starts recording, as a click, Space or Return does; the field takes the focus first.
    void startRecording();
    // Where the shortcut's key caps are drawn at the field's present size.
    KeyCapLayout capLayout() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void holdKeyboard(bool hold);

    ShortcutRecorder& m_recorder;
};

} // namespace kestrelink
