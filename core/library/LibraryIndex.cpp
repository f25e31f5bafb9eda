#include "core/library/LibraryIndex.h"

#include "core/common/UuidText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kestrelink {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

constexpr qsizetype padding = qsizetype(simdjson::SIMDJSON_PADDING);

// What is wrong with one member of an object; reported in the words of JsonObjectReader.
enum class Fault : quint8 {
    none,
    missing,
    notString,
    notNumber,
    notInteger,
    notUuid,
    notArray,
    notObject,
    holdsNonString,
};

QString faultText(std::string_view key, Fault fault)
{
    const QString name = QString::fromLatin1(key.data(), qsizetype(key.size()));
    switch (fault) {
    case Fault::none: break;
    case Fault::missing: return QStringLiteral("\"%1\" is missing.").arg(name);
    case Fault::notString: return QStringLiteral("\"%1\" is not a string.").arg(name);
    case Fault::notNumber: return QStringLiteral("\"%1\" is not a number.").arg(name);
    case Fault::notInteger: return QStringLiteral("\"%1\" is not an integer.").arg(name);
    case Fault::notUuid: return QStringLiteral("\"%1\" is not a UUID.").arg(name);
    case Fault::notArray: return QStringLiteral("\"%1\" is not an array.").arg(name);
    case Fault::notObject: return QStringLiteral("\"%1\" is not an object.").arg(name);
    case Fault::holdsNonString: return QStringLiteral("\"%1\" holds a value that is not a string.").arg(name);
    }
    return {};
}

// The members of one JSON object that this build knows, in the order in which they are read:
// what each member held, and the first failure in that order, as JsonObjectReader reports it.
// A member given twice counts by its last value, like the complete reader has it.
template <size_t N>
class Members {
public:
    constexpr Members(const std::array<std::string_view, N>& names, const std::array<bool, N>& required)
        : m_names(names), m_required(required)
    {
    }

    // The position of `key`, or -1 for a member this build does not know. Members usually come
    // in the order this build writes them, so the next one is tried first.
    int find(std::string_view key)
    {
        if (m_next < int(N) && m_names[size_t(m_next)] == key)
            return begin(m_next++);
        for (size_t i = 0; i < N; ++i) {
            if (m_names[i] == key) {
                m_next = int(i) + 1;
                return begin(int(i));
            }
        }
        return -1;
    }

    void setValue(int member) { m_hasValue[size_t(member)] = true; }
    void setFault(int member, Fault fault) { m_faults[size_t(member)] = fault; }
    bool hasValue(int member) const { return m_hasValue[size_t(member)]; }
    bool given(int member) const { return m_given[size_t(member)]; }
    bool repeated() const { return m_repeated; }

    // The first failure in member order, as "\"key\" ...", or an empty text.
    QString failure() const
    {
        for (size_t i = 0; i < N; ++i) {
            if (m_faults[i] != Fault::none)
                return faultText(m_names[i], m_faults[i]);
            if (m_required[i] && !m_hasValue[i])
                return faultText(m_names[i], Fault::missing);
        }
        return {};
    }

private:
    int begin(int member)
    {
        const auto i = size_t(member);
        m_repeated = m_repeated || m_given[i];
        m_given[i] = true;
        m_hasValue[i] = false;
        m_faults[i] = Fault::none;
        return member;
    }

    const std::array<std::string_view, N>& m_names;
    const std::array<bool, N>& m_required;
    std::array<bool, N> m_given{};
    std::array<bool, N> m_hasValue{};
    std::array<Fault, N> m_faults{};
    int m_next = 0;
    bool m_repeated = false;
};

// The members of an entry, in the order of LibraryEntry::fromJson.
enum EntryMember {
    idMember, kindMember, titleMember, dateMember, durationMember, transcriptMember, notesMember,
    statusMember, errorMember, audioFilesMember, completedChunksMember, transcriptionModelMember,
    planMember, meetingContextMember, sourceAppMember, chatMember, personalNotesMember,
    proposedNotesMember, previousNotesMember, noteTemplateMember, generatedTitleMember,
};
constexpr std::array<std::string_view, 21> entryNames{
    "id", "kind", "title", "date", "duration", "transcript", "notes", "status", "error",
    "audioFiles", "completedChunks", "transcriptionModel", "transcriptionPlan", "meetingContext",
    "sourceApp", "chatMessages", "personalNotes", "proposedNotes", "previousNotes", "noteTemplate",
    "generatedTitle",
};
constexpr std::array<bool, 21> entryRequired{
    true, true, true, true, true, true, true, true, false, true, true,
    false, false, false, false, false, false, false, false, false, false,
};

enum PlanMember { versionMember, prefixMember, partsMember };
constexpr std::array<std::string_view, 3> planNames{"version", "prefixTranscript", "parts"};
constexpr std::array<bool, 3> planRequired{true, true, true};

enum PartMember { startMember, partDurationMember, textMember };
constexpr std::array<std::string_view, 3> partNames{"start", "duration", "text"};
constexpr std::array<bool, 3> partRequired{true, true, false};

enum MessageMember { messageIdMember, roleMember, messageTextMember, messageDateMember, stateMember,
                     messageErrorMember, sourcesMember };
constexpr std::array<std::string_view, 7> messageNames{"id", "role", "text", "date", "state", "error",
                                                       "sourceMeetingIDs"};
constexpr std::array<bool, 7> messageRequired{true, true, true, true, true, false, false};

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QByteArrayView bytes(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Reads the index with simdjson's on-demand parser, straight into entries. A failure of the
// parser itself (`syntaxError`) hands the file to the complete reader; a failure of an entry
// is the answer.
class FastIndexReader {
public:
    enum class Outcome { read, invalid, syntaxError };

    Outcome read(const QByteArray& data, LibraryIndex& index, QString& failure);

private:
    // The first failure of the parser; every reading step stops once it is set.
    bool failed(error_code error)
    {
        if (error != simdjson::SUCCESS && m_error == simdjson::SUCCESS)
            m_error = error;
        return m_error != simdjson::SUCCESS;
    }
    bool typeOf(od::value& value, od::json_type& type) { return !failed(value.type().get(type)); }
    // A null literal; anything else that starts like one is no JSON.
    bool readNull(od::value& value)
    {
        bool isNull = false;
        if (failed(value.is_null().get(isNull)))
            return false;
        if (!isNull)
            return !failed(simdjson::INCORRECT_TYPE);
        m_canonical = false; // written back it would stay null, which this build never writes
        return true;
    }

    // Each reads the value of `member`; false when the parser failed.
    template <size_t N>
    bool readText(od::value& value, Members<N>& members, int member, std::string_view& out);
    template <size_t N>
    bool readString(od::value& value, Members<N>& members, int member, QString& out);
    template <size_t N>
    bool readOptionalString(od::value& value, Members<N>& members, int member, std::optional<QString>& out);
    template <size_t N>
    bool readNumber(od::value& value, Members<N>& members, int member, double& out);
    template <size_t N>
    bool readInteger(od::value& value, Members<N>& members, int member, qint64& out);
    template <size_t N>
    bool readUuid(od::value& value, Members<N>& members, int member, QUuid& out);

    // `failure` receives the first failure of the entry, naming the entry at `position`.
    bool readEntry(od::object object, LibraryEntry& entry, QString& failure, int position);
    bool readPlan(od::object object, MeetingTranscriptionPlan& plan, QString& failure);
    // `failure` receives the first failure of the message, without naming it.
    bool readMessage(od::object object, MeetingChatMessage& message, QString& failure);

    error_code m_error = simdjson::SUCCESS;
    // Of the entry being read: whether its text can be written back as it is, and whether it
    // has members this build does not know.
    bool m_canonical = true;
    bool m_unknown = false;
};

template <size_t N>
bool FastIndexReader::readText(od::value& value, Members<N>& members, int member, std::string_view& out)
{
    od::json_type type;
    if (!typeOf(value, type))
        return false;
    if (type == od::json_type::null)
        return readNull(value);
    if (type != od::json_type::string) {
        members.setFault(member, Fault::notString);
        return true;
    }
    if (failed(value.get_string().get(out)))
        return false;
    members.setValue(member);
    return true;
}

template <size_t N>
bool FastIndexReader::readString(od::value& value, Members<N>& members, int member, QString& out)
{
    std::string_view text;
    if (!readText(value, members, member, text))
        return false;
    if (members.hasValue(member))
        out = fromUtf8(text);
    return true;
}

template <size_t N>
bool FastIndexReader::readOptionalString(od::value& value, Members<N>& members, int member,
                                         std::optional<QString>& out)
{
    out.reset();
    QString text;
    if (!readString(value, members, member, text))
        return false;
    if (members.hasValue(member))
        out = std::move(text);
    return true;
}

template <size_t N>
bool FastIndexReader::readNumber(od::value& value, Members<N>& members, int member, double& out)
{
    od::json_type type;
    if (!typeOf(value, type))
        return false;
    if (type == od::json_type::null)
        return readNull(value);
    if (type != od::json_type::number) {
        members.setFault(member, Fault::notNumber);
        return true;
    }
    if (failed(value.get_double().get(out)))
        return false;
    members.setValue(member);
    return true;
}

template <size_t N>
bool FastIndexReader::readInteger(od::value& value, Members<N>& members, int member, qint64& out)
{
    od::json_type type;
    if (!typeOf(value, type))
        return false;
    if (type == od::json_type::null)
        return readNull(value);
    if (type != od::json_type::number) {
        members.setFault(member, Fault::notInteger);
        return true;
    }
    simdjson::ondemand::number_type numberType;
    if (failed(value.get_number_type().get(numberType)))
        return false;
    if (numberType == od::number_type::signed_integer) {
        int64_t integer = 0;
        if (failed(value.get_int64().get(integer)))
            return false;
        out = integer;
        members.setValue(member);
        return true;
    }
    if (numberType == od::number_type::unsigned_integer) {
        members.setFault(member, Fault::notInteger);
        return true;
    }
    // A whole number written with a fraction or an exponent still counts, as it does for
    // JsonObjectReader; it is written back in the integer form.
    double number = 0;
    if (failed(value.get_double().get(number)))
        return false;
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0) {
        members.setFault(member, Fault::notInteger);
        return true;
    }
    out = static_cast<qint64>(number);
    m_canonical = false;
    members.setValue(member);
    return true;
}

template <size_t N>
bool FastIndexReader::readUuid(od::value& value, Members<N>& members, int member, QUuid& out)
{
    od::json_type type;
    if (!typeOf(value, type))
        return false;
    if (type == od::json_type::null)
        return readNull(value);
    if (type != od::json_type::string) {
        members.setFault(member, Fault::notString);
        return true;
    }
    std::string_view text;
    if (failed(value.get_string().get(text)))
        return false;
    bool upperCase = true;
    const auto id = parseUuidText(bytes(text), &upperCase);
    if (!id) {
        members.setFault(member, Fault::notUuid);
        return true;
    }
    m_canonical = m_canonical && upperCase;
    out = *id;
    members.setValue(member);
    return true;
}

template <typename Enum, size_t N>
std::optional<Enum> enumFromText(std::string_view text, const std::array<std::pair<std::string_view, Enum>, N>& table)
{
    for (const auto& [name, value] : table) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, LibraryEntry::Kind>, 3> kinds{{
    {"meeting", LibraryEntry::Kind::meeting},
    {"dictation", LibraryEntry::Kind::dictation},
    {"rewrite", LibraryEntry::Kind::rewrite},
}};
constexpr std::array<std::pair<std::string_view, LibraryEntry::Status>, 5> statuses{{
    {"recording", LibraryEntry::Status::recording},
    {"saved", LibraryEntry::Status::saved},
    {"transcribing", LibraryEntry::Status::transcribing},
    {"ready", LibraryEntry::Status::ready},
    {"failed", LibraryEntry::Status::failed},
}};
constexpr std::array<std::pair<std::string_view, MeetingChatMessage::Role>, 2> roles{{
    {"user", MeetingChatMessage::Role::user},
    {"assistant", MeetingChatMessage::Role::assistant},
}};
constexpr std::array<std::pair<std::string_view, MeetingChatMessage::State>, 4> states{{
    {"complete", MeetingChatMessage::State::complete},
    {"responding", MeetingChatMessage::State::responding},
    {"stopped", MeetingChatMessage::State::stopped},
    {"failed", MeetingChatMessage::State::failed},
}};

bool FastIndexReader::readPlan(od::object object, MeetingTranscriptionPlan& plan, QString& failure)
{
    Members<3> members(planNames, planRequired);
    QString partFailure;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (failed(field.unescaped_key().get(key)) || failed(field.value().get(value)))
            return false;
        const int member = members.find(key);
        if (member < 0) {
            m_unknown = true;
            m_canonical = false; // this build writes a plan without it
            continue;
        }
        if (member == versionMember && !readInteger(value, members, member, plan.version))
            return false;
        if (member == prefixMember && !readString(value, members, member, plan.prefixTranscript))
            return false;
        if (member != partsMember)
            continue;
        od::json_type type;
        if (!typeOf(value, type))
            return false;
        if (type == od::json_type::null) {
            if (!readNull(value))
                return false;
            continue;
        }
        if (type != od::json_type::array) {
            members.setFault(member, Fault::notArray);
            continue;
        }
        od::array parts;
        if (failed(value.get_array().get(parts)))
            return false;
        members.setValue(member);
        plan.parts.clear();
        partFailure.clear();
        int index = 0;
        for (auto element : parts) {
            ++index;
            od::value partValue;
            od::object partObject;
            if (failed(element.get(partValue)) || !typeOf(partValue, type))
                return false;
            if (type != od::json_type::object) {
                if (partFailure.isEmpty())
                    partFailure = QStringLiteral("transcription plan: part %1 is not an object.").arg(index);
                continue;
            }
            if (failed(partValue.get_object().get(partObject)))
                return false;
            Members<3> partMembers(partNames, partRequired);
            MeetingTranscriptionPlan::Part part;
            for (auto partField : partObject) {
                std::string_view partKey;
                od::value partMemberValue;
                if (failed(partField.unescaped_key().get(partKey)) || failed(partField.value().get(partMemberValue)))
                    return false;
                const int partMember = partMembers.find(partKey);
                bool ok = true;
                if (partMember < 0) {
                    m_unknown = true;
                    m_canonical = false;
                } else if (partMember == startMember) {
                    ok = readNumber(partMemberValue, partMembers, partMember, part.start);
                } else if (partMember == partDurationMember) {
                    ok = readNumber(partMemberValue, partMembers, partMember, part.duration);
                } else {
                    ok = readOptionalString(partMemberValue, partMembers, partMember, part.text);
                }
                if (!ok)
                    return false;
            }
            m_canonical = m_canonical && !partMembers.repeated();
            if (const QString fault = partMembers.failure(); !fault.isEmpty() && partFailure.isEmpty())
                partFailure = QStringLiteral("transcription plan part %1: ").arg(index) + fault;
            plan.parts.append(std::move(part));
        }
    }
    m_canonical = m_canonical && !members.repeated();
    if (const QString fault = members.failure(); !fault.isEmpty())
        failure = QStringLiteral("transcription plan: ") + fault;
    else
        failure = partFailure;
    return true;
}

bool FastIndexReader::readMessage(od::object object, MeetingChatMessage& message, QString& failure)
{
    Members<7> members(messageNames, messageRequired);
    std::string_view role;
    std::string_view state;
    bool sourcesValid = true;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (failed(field.unescaped_key().get(key)) || failed(field.value().get(value)))
            return false;
        const int member = members.find(key);
        bool ok = true;
        switch (member) {
        case messageIdMember: ok = readUuid(value, members, member, message.id); break;
        case roleMember: ok = readText(value, members, member, role); break;
        case stateMember: ok = readText(value, members, member, state); break;
        case messageTextMember: ok = readString(value, members, member, message.text); break;
        case messageDateMember: ok = readNumber(value, members, member, message.date); break;
        case messageErrorMember: ok = readOptionalString(value, members, member, message.error); break;
        case sourcesMember: {
            message.sourceMeetingIDs.reset();
            sourcesValid = true;
            od::json_type type;
            if (!typeOf(value, type))
                return false;
            if (type == od::json_type::null) {
                ok = readNull(value);
                break;
            }
            if (type != od::json_type::array) {
                members.setFault(member, Fault::notArray);
                break;
            }
            od::array ids;
            if (failed(value.get_array().get(ids)))
                return false;
            members.setValue(member);
            QList<QUuid> list;
            for (auto element : ids) {
                od::value idValue;
                if (failed(element.get(idValue)) || !typeOf(idValue, type))
                    return false;
                std::string_view text;
                if (type != od::json_type::string) {
                    sourcesValid = false;
                    continue;
                }
                if (failed(idValue.get_string().get(text)))
                    return false;
                bool upperCase = true;
                const auto id = parseUuidText(bytes(text), &upperCase);
                if (!id) {
                    sourcesValid = false;
                    continue;
                }
                m_canonical = m_canonical && upperCase;
                list.append(*id);
            }
            message.sourceMeetingIDs = std::move(list);
            break;
        }
        default:
            m_unknown = true;
            m_canonical = false;
            break;
        }
        if (!ok)
            return false;
    }
    m_canonical = m_canonical && !members.repeated();
    if (const QString fault = members.failure(); !fault.isEmpty()) {
        failure = fault;
        return true;
    }
    const auto parsedRole = enumFromText(role, roles);
    if (!parsedRole) {
        failure = QStringLiteral("unknown role \"%1\".").arg(fromUtf8(role));
        return true;
    }
    message.role = *parsedRole;
    const auto parsedState = enumFromText(state, states);
    if (!parsedState) {
        failure = QStringLiteral("unknown state \"%1\".").arg(fromUtf8(state));
        return true;
    }
    message.state = *parsedState;
    if (!sourcesValid)
        failure = QStringLiteral("\"sourceMeetingIDs\" holds a value that is not a UUID.");
    return true;
}

bool FastIndexReader::readEntry(od::object object, LibraryEntry& entry, QString& failure, int position)
{
    const auto what = [position] { return QStringLiteral("Entry %1 of the index").arg(position); };
    Members<21> members(entryNames, entryRequired);
    std::string_view kind;
    std::string_view status;
    QString planFailure;
    QString chatFailure;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (failed(field.unescaped_key().get(key)) || failed(field.value().get(value)))
            return false;
        const int member = members.find(key);
        bool ok = true;
        switch (member) {
        case -1: m_unknown = true; break;
        case idMember: ok = readUuid(value, members, member, entry.id); break;
        case kindMember: ok = readText(value, members, member, kind); break;
        case statusMember: ok = readText(value, members, member, status); break;
        case titleMember: ok = readString(value, members, member, entry.title); break;
        case dateMember: ok = readNumber(value, members, member, entry.date); break;
        case durationMember: ok = readNumber(value, members, member, entry.duration); break;
        case transcriptMember: ok = readString(value, members, member, entry.transcript); break;
        case notesMember: ok = readString(value, members, member, entry.notes); break;
        case errorMember: ok = readOptionalString(value, members, member, entry.error); break;
        case audioFilesMember: {
            entry.audioFiles.clear();
            od::json_type type;
            if (!typeOf(value, type))
                return false;
            if (type == od::json_type::null) {
                ok = readNull(value);
                break;
            }
            if (type != od::json_type::array) {
                members.setFault(member, Fault::notArray);
                break;
            }
            od::array files;
            if (failed(value.get_array().get(files)))
                return false;
            members.setValue(member);
            for (auto element : files) {
                od::value file;
                std::string_view name;
                if (failed(element.get(file)) || !typeOf(file, type))
                    return false;
                if (type != od::json_type::string) {
                    members.setFault(member, Fault::holdsNonString);
                    continue;
                }
                if (failed(file.get_string().get(name)))
                    return false;
                entry.audioFiles.append(fromUtf8(name));
            }
            break;
        }
        case completedChunksMember: ok = readInteger(value, members, member, entry.completedChunks); break;
        case transcriptionModelMember: ok = readOptionalString(value, members, member, entry.transcriptionModel); break;
        case planMember: {
            entry.transcriptionPlan.reset();
            planFailure.clear();
            od::json_type type;
            if (!typeOf(value, type))
                return false;
            if (type == od::json_type::null) {
                ok = readNull(value);
                break;
            }
            if (type != od::json_type::object) {
                members.setFault(member, Fault::notObject);
                break;
            }
            od::object planObject;
            if (failed(value.get_object().get(planObject)))
                return false;
            members.setValue(member);
            MeetingTranscriptionPlan plan;
            ok = readPlan(planObject, plan, planFailure);
            entry.transcriptionPlan = std::move(plan);
            break;
        }
        case meetingContextMember: ok = readOptionalString(value, members, member, entry.meetingContext); break;
        case sourceAppMember: ok = readOptionalString(value, members, member, entry.sourceApp); break;
        case chatMember: {
            entry.chatMessages.reset();
            chatFailure.clear();
            od::json_type type;
            if (!typeOf(value, type))
                return false;
            if (type == od::json_type::null) {
                ok = readNull(value);
                break;
            }
            if (type != od::json_type::array) {
                members.setFault(member, Fault::notArray);
                break;
            }
            od::array messages;
            if (failed(value.get_array().get(messages)))
                return false;
            members.setValue(member);
            QList<MeetingChatMessage> list;
            int index = 0;
            for (auto element : messages) {
                ++index;
                od::value messageValue;
                if (failed(element.get(messageValue)) || !typeOf(messageValue, type))
                    return false;
                const auto messageFault = [&](const QString& fault) {
                    if (chatFailure.isEmpty())
                        chatFailure = what() + QStringLiteral(", chat message %1: ").arg(index) + fault;
                };
                if (type != od::json_type::object) {
                    messageFault(QStringLiteral("not an object."));
                    continue;
                }
                od::object messageObject;
                if (failed(messageValue.get_object().get(messageObject)))
                    return false;
                MeetingChatMessage message;
                QString messageFailure;
                if (!readMessage(messageObject, message, messageFailure))
                    return false;
                if (!messageFailure.isEmpty())
                    messageFault(messageFailure);
                list.append(std::move(message));
            }
            entry.chatMessages = std::move(list);
            break;
        }
        case personalNotesMember: ok = readOptionalString(value, members, member, entry.personalNotes); break;
        case proposedNotesMember: ok = readOptionalString(value, members, member, entry.proposedNotes); break;
        case previousNotesMember: ok = readOptionalString(value, members, member, entry.previousNotes); break;
        case noteTemplateMember: ok = readOptionalString(value, members, member, entry.noteTemplate); break;
        case generatedTitleMember: ok = readOptionalString(value, members, member, entry.generatedTitle); break;
        }
        if (!ok)
            return false;
    }
    m_canonical = m_canonical && !members.repeated();

    // The order of LibraryEntry::fromJson: members, kind, status, plan, chat.
    if (const QString fault = members.failure(); !fault.isEmpty()) {
        failure = what() + QStringLiteral(": ") + fault;
        return true;
    }
    const auto parsedKind = enumFromText(kind, kinds);
    if (!parsedKind) {
        failure = what() + QStringLiteral(": unknown kind \"%1\".").arg(fromUtf8(kind));
        return true;
    }
    entry.kind = *parsedKind;
    const auto parsedStatus = enumFromText(status, statuses);
    if (!parsedStatus) {
        failure = what() + QStringLiteral(": unknown status \"%1\".").arg(fromUtf8(status));
        return true;
    }
    entry.status = *parsedStatus;
    if (!planFailure.isEmpty())
        failure = what() + QStringLiteral(": ") + planFailure;
    else
        failure = chatFailure;
    return true;
}

// `next` moved back over white space, not before `begin`.
const char* elementEnd(const char* begin, const char* next)
{
    while (next > begin && isJsonSpace(next[-1]))
        --next;
    return next;
}

FastIndexReader::Outcome FastIndexReader::read(const QByteArray& data, LibraryIndex& index, QString& failure)
{
    od::parser parser;
    od::document document;
    const simdjson::padded_string_view view(data.constData(), size_t(data.size()), size_t(data.size() + padding));
    if (failed(parser.iterate(view).get(document)))
        return Outcome::syntaxError;

    // The array must be all the document holds; the on-demand parser itself stops at its end.
    od::array array;
    std::string_view whole;
    if (failed(document.get_array().get(array)) || failed(array.raw_json().get(whole)))
        return Outcome::syntaxError;
    const char* textBegin = data.constData();
    const char* textEnd = data.constData() + data.size();
    while (textBegin < textEnd && isJsonSpace(*textBegin))
        ++textBegin;
    while (textEnd > textBegin && isJsonSpace(textEnd[-1]))
        --textEnd;
    // The parser's text of the array runs on over the white space after it.
    const char* wholeEnd = elementEnd(whole.data(), whole.data() + whole.size());
    if (whole.data() != textBegin || wholeEnd != textEnd || wholeEnd[-1] != ']')
        return Outcome::syntaxError;
    document.rewind();
    if (failed(document.get_array().get(array)))
        return Outcome::syntaxError;

    // Entries and their texts; a text's end is known once the next entry starts.
    std::vector<const char*> starts;
    std::vector<bool> reusable;
    std::vector<bool> checked;
    int position = 0;
    for (auto element : array) {
        ++position;
        od::value value;
        od::json_type type;
        if (failed(element.get(value)) || !typeOf(value, type))
            return Outcome::syntaxError;
        const std::string_view token = value.raw_json_token();
        if (type != od::json_type::object) {
            failure = QStringLiteral("Entry %1 of the index is not an object.").arg(position);
            return Outcome::invalid;
        }
        od::object object;
        if (failed(value.get_object().get(object)))
            return Outcome::syntaxError;
        m_canonical = true;
        m_unknown = false;
        LibraryEntry entry;
        if (!readEntry(object, entry, failure, position))
            return Outcome::syntaxError;
        if (!failure.isEmpty())
            return Outcome::invalid;
        index.entries.append(std::move(entry));
        starts.push_back(token.data());
        reusable.push_back(m_canonical);
        checked.push_back(!m_unknown);
    }
    if (m_error != simdjson::SUCCESS)
        return Outcome::syntaxError;

    const qsizetype count = index.entries.size();
    index.unknownKeys.resize(count);
    index.entryTexts.resize(count);
    QByteArray compact;
    for (qsizetype i = 0; i < count; ++i) {
        const char* begin = starts[size_t(i)];
        // Back from the next entry (or the closing bracket) over the separator.
        const char* end = elementEnd(begin, i + 1 < count ? starts[size_t(i) + 1] : wholeEnd - 1);
        if (i + 1 < count) {
            if (end == begin || end[-1] != ',')
                return Outcome::syntaxError;
            end = elementEnd(begin, end - 1);
        }
        if (end == begin || end[-1] != '}')
            return Outcome::syntaxError;
        const QByteArray text = QByteArray::fromRawData(begin, end - begin);
        if (!checked[size_t(i)]) {
            // Members the parser stepped over unread are checked by the complete reader, which
            // also keeps those of the entry itself.
            QJsonParseError error;
            const QJsonDocument entryDocument = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError || !entryDocument.isObject())
                return Outcome::syntaxError;
            index.unknownKeys[i] = LibraryEntry::unknownKeys(entryDocument.object());
        }
        if (!reusable[size_t(i)])
            continue;
        // Written back only in the compact form this build writes.
        compact.resize(text.size());
        size_t compactSize = 0;
        if (failed(simdjson::minify(text.constData(), size_t(text.size()), compact.data(), compactSize)))
            return Outcome::syntaxError;
        index.entryTexts[i] = qsizetype(compactSize) == text.size() ? text : QByteArray(compact.constData(), qsizetype(compactSize));
    }
    return Outcome::read;
}

// The reader of QJsonDocument: slower, but it takes every file the program ever wrote.
std::expected<LibraryIndex, QString> readWithJsonDocument(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("The index is not valid JSON (%1 at offset %2).")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    if (!document.isArray())
        return std::unexpected(QStringLiteral("The index is not a list of entries."));
    const QJsonArray array = document.array();
    LibraryIndex index;
    index.entries.reserve(array.size());
    index.unknownKeys.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString what = QStringLiteral("Entry %1 of the index").arg(i + 1);
        if (!array[i].isObject())
            return std::unexpected(what + QStringLiteral(" is not an object."));
        const QJsonObject object = array[i].toObject();
        auto entry = LibraryEntry::fromJson(object, what);
        if (!entry)
            return std::unexpected(entry.error());
        index.entries.append(std::move(*entry));
        index.unknownKeys.append(LibraryEntry::unknownKeys(object));
    }
    index.entryTexts.resize(index.entries.size());
    return index;
}

} // namespace

std::expected<LibraryIndex, QString> LibraryIndex::fromJson(QByteArray data)
{
    if (data.capacity() - data.size() < padding) {
        QByteArray padded;
        padded.reserve(data.size() + padding);
        padded.append(data);
        data = std::move(padded);
    }
    LibraryIndex index;
    QString failure;
    switch (FastIndexReader().read(data, index, failure)) {
    case FastIndexReader::Outcome::read:
        index.text = std::move(data);
        return index;
    case FastIndexReader::Outcome::invalid:
        return std::unexpected(failure);
    case FastIndexReader::Outcome::syntaxError:
        break;
    }
    return readWithJsonDocument(data);
}

std::expected<QByteArray, QString> LibraryIndex::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    // Read to the end whatever the size said: the file may have changed in between.
    QByteArray data;
    qsizetype size = 0;
    for (qint64 expected = file.size(); ; expected = std::max<qint64>(expected * 2, 1 << 16)) {
        if (data.size() < expected + padding)
            data.resize(expected + padding);
        const qint64 read = file.read(data.data() + size, data.size() - padding - size);
        if (read < 0)
            return std::unexpected(file.errorString());
        size += qsizetype(read);
        if (read == 0 || size < data.size() - padding)
            break;
    }
    std::memset(data.data() + size, 0, size_t(padding));
    // The room stays behind the end: resizing down keeps the allocation.
    data.resize(size);
    return data;
}

} // namespace kestrelink
