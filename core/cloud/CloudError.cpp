/*
 * Turns the failure held by a CloudError into the sentence a user reads, and gives callers the
 * service's status without unpacking the variant. CloudError::message dispatches on the held type
 * and hands manifest and file failures to their own describing functions; nothing here logs or
 * changes state.
 */
#include "core/cloud/CloudError.h"

#include <cerrno>
#include <cstring>

namespace kestrelink {

QString cloudManifestFailureMessage(CloudManifestFailure failure)
{
    switch (failure) {
    case CloudManifestFailure::invalidManifest:
        return QStringLiteral("This cloud backup is incomplete or uses an unsupported format.");
    case CloudManifestFailure::unsafeFile:
        return QStringLiteral("This backup contains an invalid audio filename.");
    case CloudManifestFailure::unstableRecording:
        return QStringLiteral("Backup will start when recording and transcription have finished.");
    case CloudManifestFailure::missingAudio:
        return QStringLiteral("A recording file is missing. Your local entry has not been changed.");
    case CloudManifestFailure::corruptAudio:
        return QStringLiteral("The downloaded audio did not pass verification. Please retry.");
    }
    // The switch has no default, so a compiler can warn about an enumerator without a sentence;
    // only a value outside the enumeration gets this empty text.
    return {};
}

QString CloudFileError::description() const
{
    // A single arg call fills all places in one pass, so a path that itself contains "%2" is shown
    // unchanged.
    return QStringLiteral("The file \"%1\" could not be %2 (%3).")
        .arg(path, action, QString::fromLocal8Bit(std::strerror(code)));
}

bool CloudFileError::isNoSuchFile() const
{
    return code == ENOENT;
}

qint64 CloudError::status() const
{
    const auto* failure = as<CloudServiceFailure>();
    return failure ? failure->status : 0;
}

QString CloudError::message() const
{
    struct Describe {
        QString operator()(const CloudServiceFailure& failure) const { return failure.message; }
        QString operator()(CloudManifestFailure failure) const { return cloudManifestFailureMessage(failure); }
        QString operator()(const NetworkError& error) const { return error.description; }
        QString operator()(const CloudFormatError& error) const
        {
            if (error.kind == CloudFormatError::Kind::request)
                return error.detail;
            return QStringLiteral("The cloud library's answer could not be read.");
        }
        QString operator()(const CloudFileError& error) const { return error.description(); }
        QString operator()(CloudCancelled) const { return QStringLiteral("Cancelled."); }
    };
    // This compiles only while Describe accepts every alternative of Value, so a new kind of
    // failure needs an overload above.
    return std::visit(Describe{}, m_value);
}

} // namespace kestrelink
