#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace kestrelink {

// The part-wise division of a meeting's speech audio and the text of every finished part,
// stored inside the meeting's library entry.
struct MeetingTranscriptionPlan {
    struct Part {
        double start = 0;    // seconds from the start of the speech audio
        double duration = 0; // seconds
        std::optional<QString> text; // none while the part is pending

        bool operator==(const Part&) const = default;
    };

    qint64 version = 2;
    QString prefixTranscript;
    QList<Part> parts;

    bool operator==(const MeetingTranscriptionPlan&) const = default;

    // Failure texts name the offending member.
    static std::expected<MeetingTranscriptionPlan, QString> fromJson(const QJsonObject& object);
    std::expected<QJsonObject, QString> toJson() const;
};

} // namespace kestrelink
