#pragma once

#include "core/shortcuts/Shortcut.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrelink {

class HotkeyService;

// Lets the user try a shortcut without starting the real assistant or dictation. While this
// invisible control is on screen the global shortcuts are suspended, so the released grab
// lets the chord reach our own window, where an application key filter runs the practice
// action for the chosen shortcut and swallows that key press. It draws nothing; place it
// anywhere in the practice view.
class SetupPracticeShortcut : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    SetupPracticeShortcut(HotkeyService& hotkeys, quint32 keyCode, quint32 modifiers, Action action,
                          QWidget* parent = nullptr);
    ~SetupPracticeShortcut() override;

    // A changed shortcut or action applies from the next key press on.
    void setConfiguration(quint32 keyCode, quint32 modifiers, Action action);
    Shortcut shortcut() const { return m_shortcut; }
    // Whether the filter is installed and the global shortcuts are suspended by this control.
    bool isListening() const { return m_listening; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startListening();
    void stopListening();

    QPointer<HotkeyService> m_hotkeys;
    Shortcut m_shortcut;
    Action m_action;
    bool m_listening = false;
    // X server time of the chosen key's last release (0: none yet).
    quint64 m_lastReleaseTime = 0;
};

} // namespace kestrelink
