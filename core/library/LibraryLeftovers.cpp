#include "core/library/LibraryLeftovers.h"

#include "core/common/Logging.h"
#include "core/library/LibraryIndexFile.h"
#include "core/library/LibraryIndexLinks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace kestrelink::LibraryLeftovers {

namespace {

const QString kSpeechFile = QStringLiteral("speech-v1.wav");
const QString kPartialSpeechFile = QStringLiteral("speech-v1.partial.wav");

void removeFile(const QDir& folder, const QString& name)
{
    if (QFile::remove(folder.filePath(name)))
        qCInfo(Logger::app()) << "Removed what an interrupted run left:" << name;
}

} // namespace

bool isIndexTemporary(const QString& fileName)
{
    // Only the names this program's own writes of the index make: any other name beside the
    // index (a person's "library.json.backup") is the person's.
    return LibraryIndexFileWriter::isTemporaryName(fileName);
}

void removeIndexTemporaries(const QString& libraryDirectory)
{
    const auto sweep = [](const QDir& folder, const QString& indexName) {
        const QStringList names = folder.entryList({indexName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            if (LibraryIndexFileWriter::isTemporaryName(name, indexName))
                removeFile(folder, name);
        }
    };
    const QDir folder(libraryDirectory);
    sweep(folder, QStringLiteral("library.json"));
    // A library.json that is a link is written beside the file it leads to, under that file's
    // name.
    const auto links = LibraryIndexLinks::follow(folder.filePath(QStringLiteral("library.json")));
    if (links && links->isLink())
        sweep(QDir(LibraryIndexLinks::folderOf(links->target())), LibraryIndexLinks::fileNameOf(links->target()));
}

bool isSpeechPart(const QString& fileName)
{
    // Parts of this build ("speech-part-3.wav") and of older ones ("part-3.m4a").
    static const QRegularExpression pattern(QStringLiteral("^(?:speech-)?part-\\d+\\.(?:m4a|wav)$"));
    return pattern.match(fileName).hasMatch();
}

void removeSpeechFiles(const QString& entryFolder, bool transcriptComplete)
{
    const QDir folder(entryFolder);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (isSpeechPart(name) || name == kPartialSpeechFile || (transcriptComplete && name == kSpeechFile))
            removeFile(folder, name);
    }
}

} // namespace kestrelink::LibraryLeftovers
