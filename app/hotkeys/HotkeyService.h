#pragma once

#include "core/shortcuts/RegisteredHotkey.h"
#include "core/shortcuts/Shortcut.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace kestrelink {

class ShortcutStore;
namespace platform {
class HotKeyRegistrar;
}

// Owns the three system-wide shortcuts: registers them from the stored settings, turns a
// press into the installed action one turn of the event loop later, registers again when
// a shortcut changes, lets go of them while a shortcut is being recorded, and publishes
// which registrations failed so that settings can warn about chords another program holds.
class HotkeyService : public QObject {
    Q_OBJECT

public:
    struct RegistrationStatus {
        bool assistantFailed = false;
        bool dictationFailed = false;
        bool screenshotFailed = false;

        bool failed(RegisteredHotkey kind) const;
        std::set<RegisteredHotkey> failures() const;
        friend bool operator==(const RegistrationStatus&, const RegistrationStatus&) = default;
    };

    using Action = std::function<void()>;

    HotkeyService(ShortcutStore& store, std::unique_ptr<platform::HotKeyRegistrar> registrar,
                  QObject* parent = nullptr);
    ~HotkeyService() override;

    // What a press of each shortcut does. A kind without an action is never registered
    // and never reported as failed. Call `registerAll` afterwards.
    void setCallback(RegisteredHotkey kind, Action action);
    void clearCallbacks();

    void registerAll();
    void unregisterAll();

    // Enter and leave one level of suspension (nested recordings are counted).
    void recordingStarted();
    void recordingEnded();
    // A stored shortcut changed: clears any suspension and registers everything again.
    void hotkeySettingsChanged();

    RegistrationStatus status() const { return m_status; }
    bool isSuspended() const { return m_suspendDepth > 0; }

Q_SIGNALS:
    void statusChanged(const kestrelink::HotkeyService::RegistrationStatus& status);

private:
    void registerHotkey(RegisteredHotkey kind, Shortcut shortcut);
    void publishStatus();
    bool registrationFailed(RegisteredHotkey kind, quint32 keyCode) const;
    void handleHotKeyEvent(quint32 id);

    ShortcutStore& m_store;
    std::unique_ptr<platform::HotKeyRegistrar> m_registrar;
    RegistrationStatus m_status;
    bool m_handlerInstalled = false;
    std::set<RegisteredHotkey> m_hotkeyRefs;
    std::map<RegisteredHotkey, Action> m_callbacks;
    qint64 m_suspendDepth = 0;
};

} // namespace kestrelink
