#pragma once

#include "core/library/MeetingChatMessage.h"
#include "core/library/MeetingTranscriptionPlan.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <optional>

namespace kestrelink {

// One item of the recordings library: a meeting, a dictation or an inserted rewrite. A plain
// value: readers get copies and hand changed copies back to the library store.
struct LibraryEntry {
    enum class Kind { meeting, dictation, rewrite };
    enum class Status { recording, saved, transcribing, ready, failed };

    // Field order is the stored order and the order of comparison.
    QUuid id;
    Kind kind = Kind::dictation;
    QString title;
    double date = 0;     // seconds since 2001-01-01 00:00:00 UTC
    double duration = 0; // seconds of recorded audio
    QString transcript;
    QString notes;
    Status status = Status::ready;
    std::optional<QString> error;
    QStringList audioFiles;
    qint64 completedChunks = 0;
    std::optional<QString> transcriptionModel;
    std::optional<MeetingTranscriptionPlan> transcriptionPlan;
    std::optional<QString> meetingContext;
    std::optional<QString> sourceApp;
    std::optional<QList<MeetingChatMessage>> chatMessages;
    std::optional<QString> personalNotes;
    std::optional<QString> proposedNotes;
    std::optional<QString> previousNotes;
    std::optional<QString> noteTemplate;
    std::optional<QString> generatedTitle;

    bool operator==(const LibraryEntry&) const = default;

    static QString kindText(Kind kind);
    static std::optional<Kind> kindFromText(QStringView text);
    static QString statusText(Status status);
    static std::optional<Status> statusFromText(QStringView text);

    // `what` names the entry in failure messages.
    static std::expected<LibraryEntry, QString> fromJson(const QJsonObject& object,
                                                         const QString& what = QStringLiteral("entry"));
    std::expected<QJsonObject, QString> toJson() const;

    // The members of a stored entry that this build does not know (a newer build wrote them).
    static QJsonObject unknownKeys(const QJsonObject& object);

    // The index file: one JSON array of entries. One bad entry fails the whole list.
    // `unknownKeys`, when given, receives the unknown members of each entry, in list order.
    static std::expected<QList<LibraryEntry>, QString>
    listFromJson(const QByteArray& data, QList<QJsonObject>* unknownKeys = nullptr);
    static std::expected<QByteArray, QString> listToJson(const QList<LibraryEntry>& entries);
};

} // namespace kestrelink
