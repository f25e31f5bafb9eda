#pragma once

#include "core/dictation/KeyboardSessionBridge.h"
#include "core/settings/SharedDefaults.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace kestrelink {

class UserDefaults;

// Hands a finished transcript from the side that runs the microphone to a keyboard, and lets
// the keyboard open that side with a one-time dictation request, over the suite both share.
// Times are stored as seconds since 1970-01-01 UTC. All state lives in the suite, so each side
// may make its own instance at any time.
class DictationBridge {
public:
    static QString transcriptKey() { return QStringLiteral("latestDictationTranscript"); }
    static QString timestampKey() { return QStringLiteral("latestDictationTimestamp"); }
    static QString pendingInsertKey() { return QStringLiteral("dictationPendingInsert"); }
    static QString requestNonceKey() { return QStringLiteral("dictationRequestNonce"); }
    static QString requestAtKey() { return QStringLiteral("dictationRequestAt"); }

    struct PendingInsert {
        QString text;
        QDateTime date;
        friend bool operator==(const PendingInsert&, const PendingInsert&) = default;
    };

    explicit DictationBridge(UserDefaults& defaults);
    explicit DictationBridge(const SharedDefaults& defaults);

    // Stores the text trimmed of surrounding blanks and line breaks, with its date; a blank
    // text stores nothing.
    void saveTranscript(const QString& text, const QDateTime& date);
    // `saveTranscript` and the pending flag (set for a text, cleared for a blank one) in one
    // write: a blank text leaves an older transcript in place but no longer pending.
    void publishTranscript(const QString& text, const QDateTime& date);
    std::optional<QString> latestTranscript() const;
    std::optional<QDateTime> latestTimestamp() const;
    void clearTranscript();

    std::optional<PendingInsert> pendingInsert() const;
    // Consumes the pending insert only while it is exactly the pair the caller read, so an
    // insert published in between stays pending.
    bool consumePendingInsert(const QString& text, const QDateTime& date);
    std::optional<QString> takePendingInsert();

    // Stores a fresh nonce (an upper-case UUID) and the time; the nonce when it was stored.
    std::optional<QString> beginRequest(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // kestrelink://dictate?request=NONCE&mode=MODE for a fresh request.
    QUrl requestURL(KeyboardSessionBridge::CaptureMode mode,
                    const QDateTime& now = QDateTime::currentDateTimeUtc());
    // One request, addressed in both modes: (dictation, writing).
    std::pair<QUrl, QUrl> requestURLs(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Consumes the stored request when `nonce` names it: true when it is at most
    // `maximumAgeSeconds` old. A nonce that names no stored request changes nothing.
    bool consumeRequest(const std::optional<QString>& nonce, double maximumAgeSeconds,
                        const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Removes the stored request, whatever it holds; true when it was valid and at most
    // `maximumAgeSeconds` old.
    bool consumeAnyRequest(double maximumAgeSeconds, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    SharedDefaults m_defaults;
};

} // namespace kestrelink
