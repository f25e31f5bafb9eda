#include "app/hotkeys/SetupPracticeShortcut.h"

#include "app/hotkeys/HotkeyService.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"

#include <QApplication>
#include <QKeyEvent>

namespace kestrelink {

SetupPracticeShortcut::SetupPracticeShortcut(HotkeyService& hotkeys, quint32 keyCode,
                                             quint32 modifiers, Action action, QWidget* parent)
    : QWidget(parent)
    , m_hotkeys(&hotkeys)
    , m_shortcut{keyCode, modifiers}
    , m_action(std::move(action))
{
    setFixedSize(0, 0);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SetupPracticeShortcut::~SetupPracticeShortcut()
{
    stopListening();
}

void SetupPracticeShortcut::setConfiguration(quint32 keyCode, quint32 modifiers, Action action)
{
    m_shortcut = Shortcut{keyCode, modifiers};
    m_action = std::move(action);
}

void SetupPracticeShortcut::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startListening();
}

void SetupPracticeShortcut::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopListening();
}

void SetupPracticeShortcut::startListening()
{
    if (m_listening)
        return;
    m_listening = true;
    if (m_hotkeys)
        m_hotkeys->recordingStarted();
    qApp->installEventFilter(this);
}

void SetupPracticeShortcut::stopListening()
{
    if (!m_listening)
        return;
    m_listening = false;
    qApp->removeEventFilter(this);
    if (m_hotkeys)
        m_hotkeys->recordingEnded();
}

bool SetupPracticeShortcut::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_shortcut.isSet()
            && platform::keyCodeForXKeycode(key->nativeScanCode()) == m_shortcut.keyCode)
            m_lastReleaseTime = key->timestamp();
        return QWidget::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Held keys repeat; the practice runs once per press and the repeats go where they would.
    if (key->isAutoRepeat() || !m_shortcut.isSet())
        return false;
    const auto keyCode = platform::keyCodeForXKeycode(key->nativeScanCode());
    // The toolkit tells a repeat only when its press is already queued behind the release; on
    // a busy machine it may not be yet. A repeat's release and press share one server time.
    if (keyCode == m_shortcut.keyCode && m_lastReleaseTime != 0
        && key->timestamp() == m_lastReleaseTime)
        return false;
    // Exactly the chosen modifiers: Caps Lock, Num Lock and the keypad flag are no part of it.
    if (keyCode != m_shortcut.keyCode || carbonModifiers(key->modifiers()) != m_shortcut.modifiers)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claimed before the window's own shortcuts can take it, so it arrives as a key press.
        event->accept();
        return true;
    }
    // The action may tear this control down; it runs last.
    const Action action = m_action;
    if (action)
        action();
    return true;
}

} // namespace kestrelink
