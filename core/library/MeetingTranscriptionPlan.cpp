/*
 * Converts a transcription plan to and from JSON, with its parts as an array of objects in list
 * order. Each part gets a reader or writer of its own, named by its position, so an error points
 * to the part concerned. One bad part fails the whole conversion, and no partial plan is returned.
 */
#include "core/library/MeetingTranscriptionPlan.h"

#include "core/common/JsonObjectReader.h"
#include "core/common/JsonObjectWriter.h"

#include <QJsonArray>

namespace kestrelink {

std::expected<MeetingTranscriptionPlan, QString>
MeetingTranscriptionPlan::fromJson(const QJsonObject& object)
{
    JsonObjectReader reader(object, QStringLiteral("transcription plan"));
    MeetingTranscriptionPlan plan;
    plan.version = reader.integer(QLatin1StringView("version"));
    plan.prefixTranscript = reader.string(QLatin1StringView("prefixTranscript"));
    const QJsonArray parts = reader.array(QLatin1StringView("parts"));
    // The outer members are checked before any part is looked at, so their errors are reported
    // first.
    if (!reader.ok())
        return std::unexpected(reader.error());
    plan.parts.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Positions in error texts count from one: a number in parts[0] is reported as "part 1 is
        // not an object".
        if (!parts[i].isObject())
            return std::unexpected(QStringLiteral("transcription plan: part %1 is not an object.").arg(i + 1));
        JsonObjectReader partReader(parts[i].toObject(), QStringLiteral("transcription plan part %1").arg(i + 1));
        Part part;
        part.start = partReader.number(QLatin1StringView("start"));
        part.duration = partReader.number(QLatin1StringView("duration"));
        // A part without text is accepted and stays pending, so a half-finished plan can be stored
        // and read back.
        part.text = partReader.optionalString(QLatin1StringView("text"));
        if (!partReader.ok())
            return std::unexpected(partReader.error());
        plan.parts.append(std::move(part));
    }
    return plan;
}

std::expected<QJsonObject, QString> MeetingTranscriptionPlan::toJson() const
{
    QJsonArray partArray;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        JsonObjectWriter partWriter(QStringLiteral("transcription plan part %1").arg(i + 1));
        partWriter.number(QLatin1StringView("start"), parts[i].start);
        partWriter.number(QLatin1StringView("duration"), parts[i].duration);
        partWriter.optionalString(QLatin1StringView("text"), parts[i].text);
        // Checked inside the loop, so the first part that cannot be written is the one named.
        if (!partWriter.ok())
            return std::unexpected(partWriter.error());
        partArray.append(partWriter.object());
    }
    JsonObjectWriter writer(QStringLiteral("transcription plan"));
    writer.integer(QLatin1StringView("version"), version);
    writer.string(QLatin1StringView("prefixTranscript"), prefixTranscript);
    writer.value(QLatin1StringView("parts"), partArray);
    return writer.object();
}

} // namespace kestrelink
