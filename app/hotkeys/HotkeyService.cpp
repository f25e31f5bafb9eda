/*
 * Keeps the system's hot-key registrations in step with the stored shortcuts and the installed
 * actions. Registration starts over from nothing each time, then compares what was granted with
 * what was wanted and signals a changed result. A press arrives as a number, is queued, and finds
 * its action when the queued call runs. Recordings raise a depth count that holds registration off
 * until the last of them ends. Actions have to be installed before registering, because a kind
 * without one is skipped.
 */
#include "app/hotkeys/HotkeyService.h"

#include "core/common/Logging.h"
#include "core/shortcuts/ShortcutStore.h"
#include "platform/hotkeys/HotKeyRegistrar.h"

namespace kestrelink {

bool HotkeyService::RegistrationStatus::failed(RegisteredHotkey kind) const
{
    switch (kind) {
    case RegisteredHotkey::assistant:
        return assistantFailed;
    case RegisteredHotkey::dictation:
        return dictationFailed;
    case RegisteredHotkey::screenshot:
        return screenshotFailed;
    }
    // Reached by a value that no case names; it counts as not failed.
    return false;
}

std::set<RegisteredHotkey> HotkeyService::RegistrationStatus::failures() const
{
    std::set<RegisteredHotkey> kinds;
    for (const RegisteredHotkey kind : allRegisteredHotkeys) {
        if (failed(kind))
            kinds.insert(kind);
    }
    return kinds;
}

HotkeyService::HotkeyService(ShortcutStore& store,
                             std::unique_ptr<platform::HotKeyRegistrar> registrar, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_registrar(std::move(registrar))
{
    connect(&store, &ShortcutStore::shortcutChanged, this, &HotkeyService::hotkeySettingsChanged);
    connect(&store, &ShortcutStore::recordingStarted, this, &HotkeyService::recordingStarted);
    connect(&store, &ShortcutStore::recordingEnded, this, &HotkeyService::recordingEnded);
    // The queued call has this service as its context, so Qt discards a press still waiting when
    // the service is destroyed.
    connect(m_registrar.get(), &platform::HotKeyRegistrar::hotKeyPressed, this,
            [this](quint32 id) {
                // Never inside the key handler: the action may open windows or grab input.
                QMetaObject::invokeMethod(this, [this, id] { handleHotKeyEvent(id); },
                                          Qt::QueuedConnection);
            });
}

HotkeyService::~HotkeyService()
{
    m_callbacks.clear();
    // The registrar is a member and still exists here, so the grabs can be given back through it.
    // No status is published on the way out.
    unregisterAll();
}

void HotkeyService::setCallback(RegisteredHotkey kind, Action action)
{
    // An empty action removes the kind. Its registration stays until the next registerAll, and a
    // press in the meantime finds no action and does nothing.
    if (action)
        m_callbacks[kind] = std::move(action);
    else
        m_callbacks.erase(kind);
}

void HotkeyService::clearCallbacks()
{
    m_callbacks.clear();
}

void HotkeyService::registerAll()
{
    // While suspended this changes nothing, not even the status; recordingEnded calls it again
    // once the depth is back at 0.
    if (m_suspendDepth != 0)
        return;
    // Clearing first makes the call repeatable: a changed chord replaces the old one and no kind
    // is registered twice.
    unregisterAll();
    if (!m_callbacks.empty()) {
        const auto installed = m_registrar->installHandler();
        if (!installed) {
            qCCritical(Logger::hotkey(), "Failed to install hotkey handler: %d",
                       int(installed.error()));
        } else {
            // Noted before any key is tried, so unregisterAll removes the handler even if every
            // registration below fails.
            m_handlerInstalled = true;
            for (const RegisteredHotkey kind : allRegisteredHotkeys)
                registerHotkey(kind, m_store.shortcut(kind));
        }
    }
    // Also runs when the handler could not be installed: m_hotkeyRefs is empty then, so each kind
    // with an action and a key counts as failed.
    publishStatus();
}

void HotkeyService::registerHotkey(RegisteredHotkey kind, Shortcut shortcut)
{
    if (!m_callbacks.contains(kind))
        return;
    const QByteArray name = logName(kind).toUtf8();
    if (!shortcut.isSet()) {
        qCCritical(Logger::hotkey(), "No %s hotkey configured", name.constData());
        return;
    }
    // The enum's raw value serves as the id, which handleHotKeyEvent turns back into a kind.
    const auto registered = m_registrar->registerHotKey(quint32(kind), shortcut);
    if (!registered) {
        qCCritical(Logger::hotkey(), "Failed to register %s hotkey: %d (%s)", name.constData(),
                   int(registered.error()), qPrintable(platform::describe(registered.error())));
        return;
    }
    // Recorded after success alone: unregisterAll gives back just these, and registrationFailed
    // takes a missing kind for a failure.
    m_hotkeyRefs.insert(kind);
    qCInfo(Logger::hotkey(), "%s hotkey registered: keyCode=%u, modifiers=%u", name.constData(),
           shortcut.keyCode, shortcut.modifiers);
}

void HotkeyService::unregisterAll()
{
    for (const RegisteredHotkey kind : m_hotkeyRefs)
        m_registrar->unregisterHotKey(quint32(kind));
    m_hotkeyRefs.clear();
    if (m_handlerInstalled) {
        m_registrar->removeHandler();
        m_handlerInstalled = false;
    }
    qCDebug(Logger::hotkey(), "Hotkeys unregistered");
}

bool HotkeyService::registrationFailed(RegisteredHotkey kind, quint32 keyCode) const
{
    // Having no action, no key or a recording in progress is no failure. With dictation set up but
    // absent from m_hotkeyRefs, this is true at depth 0 and false at depth 1, where the keys were
    // let go on purpose.
    return m_callbacks.contains(kind) && keyCode != Shortcut::noKeyCode && m_suspendDepth == 0
        && !m_hotkeyRefs.contains(kind);
}

void HotkeyService::publishStatus()
{
    const auto failed = [this](RegisteredHotkey kind) {
        return registrationFailed(kind, m_store.shortcut(kind).keyCode);
    };
    const RegistrationStatus next{failed(RegisteredHotkey::assistant),
                                  failed(RegisteredHotkey::dictation),
                                  failed(RegisteredHotkey::screenshot)};
    if (next == m_status)
        return;
    m_status = next;
    Q_EMIT statusChanged(m_status);
}

void HotkeyService::recordingStarted()
{
    ++m_suspendDepth;
    // Two nested recordings count 1, 2, 1, 0: the keys are released at the first 1 and registered
    // again at 0.
    if (m_suspendDepth == 1) {
        unregisterAll();
        qCDebug(Logger::hotkey(), "Hotkeys suspended for recording");
    }
}

void HotkeyService::recordingEnded()
{
    // hotkeySettingsChanged may have reset the depth while a recording was open, so its end can
    // come at 0. Counting down to -1 would make registerAll refuse to work.
    if (m_suspendDepth <= 0)
        return;
    --m_suspendDepth;
    if (m_suspendDepth == 0) {
        registerAll();
        qCDebug(Logger::hotkey(), "Hotkeys resumed");
    }
}

void HotkeyService::hotkeySettingsChanged()
{
    m_suspendDepth = 0;
    registerAll();
}

void HotkeyService::handleHotKeyEvent(quint32 id)
{
    const auto kind = registeredHotkeyFromRawValue(id);
    if (!kind)
        return;
    // Looked up now and not at the press, so an action removed in between no longer runs.
    const auto found = m_callbacks.find(*kind);
    if (found == m_callbacks.end())
        return;
    // A copy, so an action that replaces the callbacks does not destroy itself mid-call.
    const Action action = found->second;
    action();
}

} // namespace kestrelink
