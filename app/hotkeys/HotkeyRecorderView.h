#pragma once

#include "core/shortcuts/RegisteredHotkey.h"
#include "core/shortcuts/Shortcut.h"

#include <QWidget>

#include <functional>

class QStackedWidget;
class QToolButton;

namespace kestrelink {

class HotkeyField;
class ShortcutRecorder;
class ShortcutStore;

// The control with which the user sets one global shortcut: the recording field (which says
// itself why it refuses a key), then a clear button, or an empty space of the button's size.
class HotkeyRecorderView : public QWidget {
    Q_OBJECT

public:
    HotkeyRecorderView(ShortcutStore& store, RegisteredHotkey kind, QWidget* parent = nullptr);
    ~HotkeyRecorderView() override;

    // When set, new values go to `onChange` instead of the stored shortcut.
    void setOnChange(std::function<void(Shortcut)> onChange);

    ShortcutRecorder& recorder() { return *m_recorder; }
    HotkeyField& field() { return *m_field; }
    QToolButton& clearButton() { return *m_clear; }

private:
    void updateTrailingItem();

    ShortcutRecorder* m_recorder;
    HotkeyField* m_field;
    QStackedWidget* m_trailing;
    QToolButton* m_clear;
    QWidget* m_placeholder;
};

} // namespace kestrelink
