#pragma once

#include "core/common/AtomicFileWriter.h"
#include "core/progress/VoiceProgress.h"

#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace kestrelink {

struct LibraryEntry;

// Keeps the voice-progress credits in "voice-progress.json" beside the library index. A file
// that exists but cannot be read makes the store unreadable for its whole life: it then
// credits and writes nothing, so the damaged file is never overwritten.
//
// The file (about 1 MB at 10,000 recordings) is encoded and written on a thread of its own; the
// credits show, and a failure is told, once the write has ended. The store waits for its
// writes when it goes.
class VoiceProgressStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    static inline const QString openFailedText =
        QStringLiteral("Your progress could not be opened. Your recordings are safe.");
    static inline const QString saveFailedText =
        QStringLiteral("Your latest progress could not be saved. Your recordings are safe.");

    // Reads the file in `folder` if there is one; never creates the folder.
    explicit VoiceProgressStore(const QString& folder, QObject* parent = nullptr);
    // What the file in `folder` holds, read on any thread: none without a file, the reason it
    // could not be read otherwise.
    using Loaded = std::optional<std::expected<VoiceProgress, QString>>;
    static Loaded read(const QString& folder);
    // The store of `folder` with its file as `read` found it.
    VoiceProgressStore(const QString& folder, Loaded loaded, QObject* parent = nullptr);

    // The credits last saved or loaded.
    const VoiceProgress& progress() const { return m_progress; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    const QString& file() const { return m_file; }
    bool isUnreadable() const { return m_unreadable; }

    // Credits the entries and starts saving them. Credits that could not be saved stay
    // pending: later calls add to them and the next save writes them all, so nothing once
    // earned is lost.
    void recordCredits(const QList<LibraryEntry>& entries);
    // The same for credits already worked out (on another thread, say).
    void recordEarnedCredits(const VoiceProgress& earned);
    // Waits until the writes started so far have ended (their outcome is told when the event
    // loop next runs).
    void waitForWrites();

Q_SIGNALS:
    void progressChanged();
    void errorChanged();

private:
    void setError(std::optional<QString> error);
    void writeFinished(quint64 write, const VoiceProgress& written, const AtomicFileWriter::Result& result);

    VoiceProgress m_progress;
    // Every credit earned so far while some are not known to be saved: a write is under way
    // or failed.
    std::optional<VoiceProgress> m_pending;
    quint64 m_writesStarted = 0;
    std::optional<QString> m_error;
    QString m_file;
    bool m_unreadable = false;
    // Declared last: it waits for its writes before the rest goes.
    std::unique_ptr<AtomicFileWriter> m_writer;
};

} // namespace kestrelink
