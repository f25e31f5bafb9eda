#pragma once

#include "core/net/NetworkError.h"

#include <QString>

#include <variant>

namespace kestrelink {

// A failure that the cloud library service answered with (its "error" text, or the generic
// sentence, and the HTTP status), or a local failure raised in the same form with status 0.
struct CloudServiceFailure {
    QString message;
    qint64 status = 0;

    friend bool operator==(const CloudServiceFailure&, const CloudServiceFailure&) = default;
};

// Why a backup manifest, or the audio it describes, cannot be used.
enum class CloudManifestFailure { invalidManifest, unsafeFile, unstableRecording, missingAudio, corruptAudio };

QString cloudManifestFailureMessage(CloudManifestFailure failure);

// A cloud answer that does not read as the record it should be, or an entry that cannot be
// written as JSON. `detail` goes to the log, never to the user: it may quote the answer.
struct CloudFormatError {
    enum class Kind { answer, request };
    Kind kind = Kind::answer;
    QString detail;

    friend bool operator==(const CloudFormatError&, const CloudFormatError&) = default;
};

// A file-system call that failed, with its errno. ENOENT is a file that is not there.
struct CloudFileError {
    int code = 0;
    QString path;
    // What could not be done, completing "The file … could not be …": "read", "written".
    QString action;

    QString description() const;
    bool isNoSuchFile() const;

    friend bool operator==(const CloudFileError&, const CloudFileError&) = default;
};

// The caller cancelled the operation. It is cleaned up and never shown.
struct CloudCancelled {
    friend bool operator==(const CloudCancelled&, const CloudCancelled&) = default;
};

// Every way a cloud library operation can fail.
class CloudError {
public:
    using Value = std::variant<CloudServiceFailure, CloudManifestFailure, NetworkError,
                               CloudFormatError, CloudFileError, CloudCancelled>;

    CloudError(Value value) : m_value(std::move(value)) {}
    CloudError(CloudServiceFailure value) : m_value(std::move(value)) {}
    CloudError(CloudManifestFailure value) : m_value(value) {}
    CloudError(NetworkError value) : m_value(std::move(value)) {}
    CloudError(CloudFormatError value) : m_value(std::move(value)) {}
    CloudError(CloudFileError value) : m_value(std::move(value)) {}
    CloudError(CloudCancelled value) : m_value(value) {}

    const Value& value() const { return m_value; }
    template <typename T>
    const T* as() const { return std::get_if<T>(&m_value); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(m_value); }

    bool isCancelled() const { return is<CloudCancelled>(); }
    // The service's HTTP status; 0 for every other failure.
    qint64 status() const;
    // The sentence the user reads.
    QString message() const;

    friend bool operator==(const CloudError&, const CloudError&) = default;

private:
    Value m_value;
};

} // namespace kestrelink
