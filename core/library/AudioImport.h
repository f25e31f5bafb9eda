#pragma once

#include "core/library/LibraryEntry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace kestrelink {

class LibraryStore;
class LibraryViewState;

// Bringing an existing recording into the library as a new meeting that has not been
// transcribed yet.
namespace AudioImport {

// Why a chosen file was not imported, naming it (its file name, not its path).
QString notAudioText(const QString& fileName);
QString damagedText(const QString& fileName);
QString playlistText(const QString& fileName);

struct Names {
    // The file's name without its last extension.
    QString title;
    // "imported." and the file's extension as written ("imported." without one).
    QString storedName;
};

// From the chosen file's name. A leading dot starts no extension: ".hidden" is all name.
Names namesFor(const QString& fileName);

// The new entry for a file chosen at `date`, before its copy is listed.
LibraryEntry newEntry(const QString& fileName, double date);

} // namespace AudioImport

// What a look into the chosen file found.
struct AudioImportProbe {
    enum class Result {
        audio,
        // A file that opens but has no audio stream in it.
        notAudio,
        // A file that no audio reader makes sense of: damaged, or not what its name says.
        damaged,
        // A list of other files (offered nowhere, but a name can still be typed).
        playlist,
        // The system refused the file: `message` is its sentence.
        failed,
    };
    Result result = Result::audio;
    QString message;
};

// One import, from the chosen file to the new entry shown in "Meetings". The file is looked
// into and copied on worker threads, so the window stays responsive for a large file. Every
// failure leaves the library as it was: no entry, no folder; a refused file or a failed copy
// is reported through `reportError`, a refused entry by the store's own storage error.
class AudioImporter : public QObject {
    Q_OBJECT
public:
    // Runs on a worker thread.
    using Probe = std::function<AudioImportProbe(const QString& path)>;

    AudioImporter(LibraryStore& store, LibraryViewState* state, std::function<void(const QString&)> reportError,
                  Probe probe, QObject* parent = nullptr);

    // Starts importing `path`; `finished` follows on the main thread.
    void start(const QString& path);

Q_SIGNALS:
    // The new entry's id, or none when nothing was imported.
    void finished(const std::optional<QUuid>& imported);

private:
    void probed(const AudioImportProbe& probe);
    void copied(const std::optional<QString>& failure);
    void fail(const QString& message);
    void refused();
    void finish(const std::optional<QUuid>& imported);
    // Runs `work` on a worker thread and `then` with its result on this object's thread.
    template <typename Result>
    void offMainThread(std::function<Result()> work, std::function<void(const Result&)> then);

    QPointer<LibraryStore> m_store;
    QPointer<LibraryViewState> m_state;
    std::function<void(const QString&)> m_reportError;
    Probe m_probe;
    QString m_source;
    LibraryEntry m_entry;
    QString m_folder;
};

} // namespace kestrelink
