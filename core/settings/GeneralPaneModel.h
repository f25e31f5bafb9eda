#pragma once

#include "core/common/LatestAnswer.h"

#include "core/shortcuts/RegisteredHotkey.h"
#include "core/shortcuts/Shortcut.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <set>

namespace kestrelink {

class LaunchAtLogin;
class ShortcutStore;
class UserDefaults;

// What the General settings page shows and decides without a screen: the three shortcut rows
// with their duplicate rule and warning lines, whether text of other applications can be
// captured, automatic meeting summaries and launch at login. Belongs to one showing of the
// page: its conflict marks and answers go with it. Main thread only.
class GeneralPaneModel : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ShortcutStore& shortcuts;
        UserDefaults& defaults;
        // Answers, without blocking the caller, whether other applications' text can be
        // captured and inserted. None: the page cannot tell and shows no status.
        std::function<QFuture<bool>()> checkAccessibility;
        // None: the program has no login item on this system.
        LaunchAtLogin* launchAtLogin = nullptr;
    };

    explicit GeneralPaneModel(Dependencies dependencies, QObject* parent = nullptr);

    // The change handler of a shortcut row. A combination another action already uses is
    // refused: the row is marked and nothing is stored. Anything else (a clearing included)
    // clears every mark and is stored through the shortcut's combined setter.
    void applyShortcut(RegisteredHotkey row, Shortcut shortcut);
    bool hasConflict(RegisteredHotkey row) const;
    // Whether the two collide: both set, same key, same modifiers.
    static bool conflicts(Shortcut candidate, Shortcut other);

    // The shortcuts the desktop refused to register, as the hotkey service last published.
    void setRegistrationFailures(std::set<RegisteredHotkey> failed);
    // The warning line under a row, if any; a refused duplicate hides a registration warning.
    std::optional<QString> shortcutMessage(RegisteredHotkey row) const;
    static std::optional<QString> shortcutMessage(bool conflict, bool registrationFailed);

    // None until the first answer after the page appeared.
    std::optional<bool> hasAccessibility() const { return m_accessibility.value(); }
    // Asks again for the outside state: accessibility and the login item. Runs when the page
    // appears and each time the application becomes active.
    void refreshStatus();

    bool autoSummarize() const;
    void setAutoSummarize(bool enabled);

    LaunchAtLogin* launchAtLogin() const { return m_deps.launchAtLogin; }

Q_SIGNALS:
    void changed();

private:
    Dependencies m_deps;
    std::set<RegisteredHotkey> m_conflicts;
    std::set<RegisteredHotkey> m_registrationFailures;
    LatestAnswer<bool> m_accessibility;
    // Only the answer to the newest question counts.
};

} // namespace kestrelink
