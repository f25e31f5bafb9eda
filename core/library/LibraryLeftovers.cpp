#include "core/library/LibraryLeftovers.h"

#include "core/common/Logging.h"
#include "core/library/LibraryIndexFile.h"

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
    const QDir folder(libraryDirectory);
    const QStringList names =
        folder.entryList({QStringLiteral("library.json.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (isIndexTemporary(name))
            removeFile(folder, name);
    }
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
