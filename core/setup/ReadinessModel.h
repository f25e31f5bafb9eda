#pragma once

#include "core/common/LatestAnswer.h"
#include "core/setup/SetupPermission.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrelink {

class SettingsManager;
class UserDefaults;

// The readiness page without its window: the permissions the program relies on, the name of
// the microphone in use, whether the guided setup is being replayed, and when a practice last
// succeeded. States that the desktop may change are read when the page appears and again
// whenever the application becomes active. Main thread only.
class ReadinessModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        SettingsManager& settings;
        UserDefaults& defaults;
        std::function<PermissionStatus()> microphoneStatus;
        // Whether screen questions and meeting audio from other programs can be captured.
        std::function<bool()> screenAccess;
        std::function<PermissionStatus()> speechStatus;
        // Answered off the UI thread; none: never granted.
        std::function<QFuture<bool>()> checkAccessibility;
        std::function<QString()> inputName;
    };

    explicit ReadinessModel(Dependencies dependencies, QObject* parent = nullptr);

    PermissionStatus microphone() const { return m_microphone; }
    bool screenAccess() const { return m_screenAccess; }
    PermissionStatus speechAccess() const { return m_speechAccess; }
    bool accessibility() const { return m_accessibility.value().value_or(false); }
    bool accessibilityKnown() const { return m_accessibility.value().has_value(); }
    QString inputName() const { return m_inputName; }

    // Reads every state again.
    void refresh();

    // The rows shown now: speech recognition only while the on-device recognizer transcribes
    // or the live-caption theme is chosen.
    QList<SetupPermission> rows() const;
    bool showsSpeechRow() const;

    // The microphone row's button: true when it should open the desktop's settings. While
    // nothing is known yet it reads the states again instead.
    bool requestMicrophone();

    bool showingSetup() const { return m_showingSetup; }
    void setShowingSetup(bool showing);
    bool troubleshooting() const { return m_troubleshooting; }
    void setTroubleshooting(bool open);

    // "Last successful practice: Dec 14, 2026 at 1:43 PM" when a date is stored; nothing for
    // any other value.
    std::optional<QString> lastPracticeText(const QLocale& locale = QLocale()) const;
    // A date as the abbreviated date and the short time of `locale`.
    static QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale);

Q_SIGNALS:
    void changed();

private:
    Dependencies m_deps;
    PermissionStatus m_microphone = PermissionStatus::notDetermined;
    bool m_screenAccess = false;
    PermissionStatus m_speechAccess = PermissionStatus::notDetermined;
    LatestAnswer<bool> m_accessibility;
    QString m_inputName;
    bool m_showingSetup = false;
    bool m_troubleshooting = false;
};

} // namespace kestrelink
