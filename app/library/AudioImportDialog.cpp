#include "app/library/AudioImportDialog.h"

#include "core/library/LibraryStore.h"
#include "platform/audio/AudioFileReader.h"

#include <QFileDialog>
#include <QMimeDatabase>

#include <set>

namespace kestrelink::AudioImportDialog {

QStringList nameFilters()
{
    std::set<QString> patterns{QStringLiteral("*.caf")};
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/"))) {
            for (const QString& pattern : type.globPatterns())
                patterns.insert(pattern);
        }
    }
    QStringList all(patterns.begin(), patterns.end());
    return {QStringLiteral("Audio files (%1)").arg(all.join(QLatin1Char(' ')))};
}

AudioImportProbe probe(const QString& path)
{
    using platform::AudioFileReader;
    const auto inspected = AudioFileReader::inspect(path, AudioFileReader::Inspection::header);
    if (!inspected) {
        // What FFmpeg cannot make sense of is no audio file; what the system refuses says why.
        if (inspected.error().kind == AudioFileReader::Failure::Kind::fileSystem)
            return {AudioImportProbe::Result::failed, inspected.error().message};
        return {AudioImportProbe::Result::notAudio, {}};
    }
    return {inspected->hasAudio ? AudioImportProbe::Result::audio : AudioImportProbe::Result::notAudio, {}};
}

AudioImporter* run(QWidget* window, LibraryStore& store, LibraryViewState* state,
                   std::function<void(const QString&)> reportError)
{
    QFileDialog dialog(window);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFilters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    // The store owns the import, so that it finishes (or cleans up) also when the window closes.
    auto* importer = new AudioImporter(store, state, std::move(reportError), &probe, &store);
    QObject::connect(importer, &AudioImporter::finished, importer, &QObject::deleteLater);
    importer->start(dialog.selectedFiles().constFirst());
    return importer;
}

} // namespace kestrelink::AudioImportDialog
