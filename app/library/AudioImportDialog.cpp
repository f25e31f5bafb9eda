#include "app/library/AudioImportDialog.h"

#include "core/library/LibraryStore.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/AudioFileReader.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>

#include <set>

namespace kestrelink::AudioImportDialog {

namespace {

// Playlists name other files; the MIME database files several of them under audio/.
bool isPlaylist(const QMimeType& type)
{
    for (const char* list : {"audio/x-mpegurl", "audio/x-scpls", "audio/x-ms-asx", "application/xspf+xml",
                             "application/vnd.apple.mpegurl"}) {
        if (type.inherits(QLatin1String(list)))
            return true;
    }
    return type.name().startsWith(QLatin1String("audio/"))
        && (type.inherits(QStringLiteral("text/plain")) || type.inherits(QStringLiteral("application/xml")));
}

// Files the desktop calls audio that hold no recording: notes for a synthesiser to play
// (MIDI, tracker modules and their instruments, console and SID tunes).
bool isScore(const QMimeType& type)
{
    for (const char* score : {"audio/midi", "audio/x-mod", "audio/x-it", "audio/x-s3m", "audio/x-xm", "audio/x-stm",
                              "audio/x-mo3", "audio/x-xi", "audio/prs.sid", "audio/x-psf", "audio/x-minipsf",
                              "audio/x-psflib", "audio/x-xmf", "audio/mobile-xmf", "audio/x-iriver-pla"}) {
        if (type.inherits(QLatin1String(score)))
            return true;
    }
    return false;
}

} // namespace

QStringList nameFilters()
{
    std::set<QString> patterns{QStringLiteral("*.caf")};
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/")) && !isPlaylist(type) && !isScore(type)) {
            for (const QString& pattern : type.globPatterns())
                patterns.insert(pattern);
        }
    }
    // A raw AAC stream may end in .ass, but nearly every such file is a subtitle track.
    patterns.erase(QStringLiteral("*.ass"));
    QStringList all(patterns.begin(), patterns.end());
    return {QStringLiteral("Audio files (%1)").arg(all.join(QLatin1Char(' ')))};
}

AudioImportProbe probe(const QString& path)
{
    using platform::AudioFileReader;
    if (isPlaylist(QMimeDatabase().mimeTypeForFile(path)))
        return {AudioImportProbe::Result::playlist, {}};
    const auto inspected = AudioFileReader::inspect(path, AudioFileReader::Inspection::header);
    if (!inspected) {
        // What the system refuses says why; what FFmpeg cannot make sense of is damaged.
        if (inspected.error().kind == AudioFileReader::Failure::Kind::fileSystem)
            return {AudioImportProbe::Result::failed, inspected.error().message};
        return {AudioImportProbe::Result::damaged, {}};
    }
    return {inspected->hasAudio ? AudioImportProbe::Result::audio : AudioImportProbe::Result::notAudio, {}};
}

QString startFolder(const UserDefaults& defaults)
{
    const QString last = defaults.string(lastFolderKey()).value_or(QString());
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

AudioImporter* run(QWidget* window, LibraryStore& store, LibraryViewState* state,
                   std::function<void(const QString&)> reportError, UserDefaults* defaults)
{
    UserDefaults& settings = defaults ? *defaults : UserDefaults::standard();
    QFileDialog dialog(window);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFilters());
    // Not the program's working folder, which means nothing to the user.
    dialog.setDirectory(startFolder(settings));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    settings.set(lastFolderKey(), QFileInfo(dialog.selectedFiles().constFirst()).absolutePath());
    // The store owns the import, so that it finishes (or cleans up) also when the window closes.
    auto* importer = new AudioImporter(store, state, std::move(reportError), &probe, &store);
    QObject::connect(importer, &AudioImporter::finished, importer, &QObject::deleteLater);
    importer->start(dialog.selectedFiles().constFirst());
    return importer;
}

} // namespace kestrelink::AudioImportDialog
