#include "core/library/LibraryIndex.h"

#include "core/common/JsonText.h"
#include "core/common/UuidText.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QThread>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
    // QString::fromUtf8 drops a byte order mark that starts the text; in a string it is text.
    if (!text.starts_with("\xEF\xBB\xBF"))
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), qsizetype(text.size())));
}

QByteArrayView bytes(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// simdjson reads a number too small for a double, such as 1e-400, as zero; QJsonDocument
// refuses it as an illegal number, and so the whole index. A zero whose digits before the
// exponent are not all zero is such a number, and its file goes to the complete reader, which
// names the fault.
error_code underflowError(od::value& number)
{
    for (const char c : number.raw_json_token()) {
        if (c >= '1' && c <= '9')
            return simdjson::NUMBER_ERROR;
        if (c != '-' && c != '0' && c != '.')
            break;
    }
    return simdjson::SUCCESS;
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

// Reads the index with simdjson's on-demand parser, straight into entries. A failure of the
// parser itself (`syntaxError`) hands the file to the complete reader; a failure of an entry
// is the answer, unless the parser stepped over some of the entry's values unread: those may
// be no JSON at all, so the complete reader decides and names the fault.
//
// Every reading step returns false once the parser failed; a value of the wrong type is a
// fault of its member and reading goes on, so that the first fault in member order is found.
class FastIndexReader {
public:
    enum class Outcome { read, invalid, syntaxError };

    // `outline`: the large parts of the entries are checked but not kept; the entries come as
    // summaries instead (LibraryIndexOutline).
    explicit FastIndexReader(LibraryIndexOutline* outline = nullptr) : m_outline(outline) {}

    Outcome read(const QByteArray& data, LibraryIndex& index, QString& failure);
    // The one entry that `data` holds.
    Outcome readOne(const QByteArray& data, LibraryEntry& entry, QString& failure);
    // The same for an entry whose text lies in a larger buffer readable up to `capacity` bytes
    // from its start; `position` names it in failure texts.
    Outcome readText(std::string_view text, size_t capacity, LibraryEntry& entry, QString& failure, int position);
    // The entry as an outline keeps it (the reader is an outline's).
    Outcome outlineEntry(std::string_view text, size_t capacity, int position, LibraryIndexOutline::Entry& outlined,
                         QString& failure);

private:
    // What an outline keeps of an entry's large parts.
    struct Gist {
        std::string_view transcript;
        bool hasNotes = false;
        bool hasProposedNotes = false;
        bool hasPlan = false;
        qint64 planVersion = 0;
        qsizetype planParts = 0;
        bool hasRespondingMessage = false;
    };
    bool keepsTexts() const { return m_outline == nullptr; }
    // A short text as a string, the same string for the same text throughout an outline: many
    // entries share a title, a source application or an audio file's name, and an outline is
    // kept for as long as the program runs.
    QString shortText(std::string_view text);
    // One box for each text that many entries name (a source application, a template), not
    // one for each entry: the outline's summaries stay for as long as the program runs.
    void shareBox(OptionalText& text);
    void addToOutline(LibraryEntry& entry);

    bool failed(error_code error)
    {
        if (error != simdjson::SUCCESS && m_error == simdjson::SUCCESS)
            m_error = error;
        return m_error != simdjson::SUCCESS;
    }

    // Whether the value of `member` is of the `expected` type (`has`); null leaves the member
    // without a value, another type is its `fault`.
    template <size_t N>
    bool expect(od::value& value, Members<N>& members, int member, od::json_type expected, Fault fault, bool& has);
    // Runs `read` on every element of an array, with its position from 1 and its type.
    template <typename Read>
    bool forEachElement(od::array array, Read&& read);
    // Runs `read` on the value of every member of an object that this build knows; the
    // others are stepped over, and kept only as members of an entry (`entry`).
    template <size_t N, typename Read>
    bool forEachMember(od::object object, Members<N>& members, bool entry, Read&& read);
    // A member that this build does not know, inside an entry (kept) or deeper (dropped).
    void unknownMember(bool insideEntry)
    {
        m_unknown = true;
        m_canonical = m_canonical && insideEntry;
    }
    // A value of the wrong type, stepped over unread: the parser has not checked that it is
    // JSON, so the entry's text goes to the complete reader.
    void steppedOver() { m_unknown = true; }

    // A string or a number, read as `Value`.
    template <size_t N, typename Value>
    bool readScalar(od::value& value, Members<N>& members, int member, od::json_type type, Fault fault, Value& out);
    // An array or an object, opened for reading; `has` tells whether the member holds one.
    template <size_t N, typename Container>
    bool readContainer(od::value& value, Members<N>& members, int member, Fault fault, Container& out, bool& has);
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
    bool readAudioFiles(od::value& value, Members<21>& members, QStringList& out);
    bool readPlan(od::value& value, Members<21>& members, std::optional<MeetingTranscriptionPlan>& out, QString& failure);
    bool readChat(od::value& value, Members<21>& members, std::optional<QList<MeetingChatMessage>>& out,
                  QString& failure);
    bool readMessage(od::object object, MeetingChatMessage& message, QString& failure);
    // A string member that an outline only checks.
    template <size_t N>
    bool readLargeString(od::value& value, Members<N>& members, int member, QString& out, std::string_view* text = nullptr);
    template <size_t N>
    bool readLargeOptionalString(od::value& value, Members<N>& members, int member, std::optional<QString>& out,
                                 bool* present = nullptr);
    // `failure` receives the first failure of the entry, naming the entry at `position`.
    bool readEntry(od::object object, LibraryEntry& entry, QString& failure, int position);
    // The parser positioned at the text of an entry: each of its checks, as `read` does them.
    Outcome readEntryValue(od::value& value, LibraryEntry& entry, QString& failure, int position);

    LibraryIndexOutline* m_outline = nullptr;
    od::parser m_parser;
    QHash<QByteArray, QString> m_shortTexts;
    QHash<QString, QStringList> m_fileLists;
    QHash<QString, OptionalText> m_sharedBoxes;
    Gist m_gist;
    error_code m_error = simdjson::SUCCESS;
    // Of the entry being read: whether its text can be written back as it is, and whether the
    // parser stepped over members unread.
    bool m_canonical = true;
    bool m_unknown = false;
};

template <size_t N>
bool FastIndexReader::expect(od::value& value, Members<N>& members, int member, od::json_type expected,
                             Fault fault, bool& has)
{
    has = false;
    od::json_type type;
    if (failed(value.type().get(type)))
        return false;
    if (type == expected) {
        has = true;
        return true;
    }
    if (type != od::json_type::null) {
        members.setFault(member, fault);
        // A later copy of the member may clear the fault.
        steppedOver();
        return true;
    }
    // Anything else that starts like null is no JSON.
    bool isNull = false;
    if (failed(value.is_null().get(isNull)) || (!isNull && failed(simdjson::INCORRECT_TYPE)))
        return false;
    // Written back it would stay null, which this build never writes.
    m_canonical = false;
    return true;
}

template <typename Read>
bool FastIndexReader::forEachElement(od::array array, Read&& read)
{
    int position = 0;
    for (auto element : array) {
        od::value value;
        od::json_type type;
        if (failed(element.get(value)) || failed(value.type().get(type)) || !read(value, type, ++position))
            return false;
    }
    return m_error == simdjson::SUCCESS;
}

template <size_t N, typename Read>
bool FastIndexReader::forEachMember(od::object object, Members<N>& members, bool entry, Read&& read)
{
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (failed(field.unescaped_key().get(key)) || failed(field.value().get(value)))
            return false;
        const int member = members.find(key);
        if (member < 0)
            unknownMember(entry);
        else if (!read(value, member))
            return false;
    }
    // Written back, a member given twice would leave other readers to choose.
    m_canonical = m_canonical && !members.repeated();
    return m_error == simdjson::SUCCESS;
}

template <size_t N, typename Value>
bool FastIndexReader::readScalar(od::value& value, Members<N>& members, int member, od::json_type type,
                                 Fault fault, Value& out)
{
    bool has = false;
    if (!expect(value, members, member, type, fault, has))
        return false;
    if (has) {
        if (failed(value.get(out)))
            return false;
        members.setValue(member);
    }
    return true;
}

template <size_t N, typename Container>
bool FastIndexReader::readContainer(od::value& value, Members<N>& members, int member, Fault fault, Container& out,
                                    bool& has)
{
    constexpr auto type = std::is_same_v<Container, od::array> ? od::json_type::array : od::json_type::object;
    if (!expect(value, members, member, type, fault, has))
        return false;
    if (has) {
        if (failed(value.get(out)))
            return false;
        members.setValue(member);
    }
    return true;
}

template <size_t N>
bool FastIndexReader::readText(od::value& value, Members<N>& members, int member, std::string_view& out)
{
    return readScalar(value, members, member, od::json_type::string, Fault::notString, out);
}

template <size_t N>
bool FastIndexReader::readString(od::value& value, Members<N>& members, int member, QString& out)
{
    std::string_view text;
    if (!readText(value, members, member, text))
        return false;
    if (members.hasValue(member))
        out = shortText(text);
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

QString FastIndexReader::shortText(std::string_view text)
{
    constexpr size_t shared = 80;
    if (!m_outline || text.size() > shared)
        return fromUtf8(text);
    const QByteArray key = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    if (const auto known = m_shortTexts.constFind(key); known != m_shortTexts.constEnd())
        return *known;
    const QString string = fromUtf8(text);
    m_shortTexts.insert(QByteArray(text.data(), qsizetype(text.size())), string);
    return string;
}

void FastIndexReader::shareBox(OptionalText& text)
{
    if (!text)
        return;
    OptionalText& shared = m_sharedBoxes[*text];
    if (shared)
        text = shared;
    else
        shared = text;
}

template <size_t N>
bool FastIndexReader::readLargeString(od::value& value, Members<N>& members, int member, QString& out,
                                      std::string_view* text)
{
    if (keepsTexts())
        return readString(value, members, member, out);
    std::string_view checked;
    if (!readText(value, members, member, checked))
        return false;
    if (text)
        *text = members.hasValue(member) ? checked : std::string_view();
    return true;
}

template <size_t N>
bool FastIndexReader::readLargeOptionalString(od::value& value, Members<N>& members, int member,
                                              std::optional<QString>& out, bool* present)
{
    if (keepsTexts())
        return readOptionalString(value, members, member, out);
    std::string_view checked;
    if (!readText(value, members, member, checked))
        return false;
    if (present)
        *present = members.hasValue(member);
    return true;
}

template <size_t N>
bool FastIndexReader::readNumber(od::value& value, Members<N>& members, int member, double& out)
{
    if (!readScalar(value, members, member, od::json_type::number, Fault::notNumber, out))
        return false;
    return !members.hasValue(member) || out != 0 || !failed(underflowError(value));
}

template <size_t N>
bool FastIndexReader::readInteger(od::value& value, Members<N>& members, int member, qint64& out)
{
    bool has = false;
    if (!expect(value, members, member, od::json_type::number, Fault::notInteger, has))
        return false;
    if (!has)
        return true;
    od::number_type numberType;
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
    if (failed(value.get_double().get(number)) || (number == 0 && failed(underflowError(value))))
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
    std::string_view text;
    if (!readText(value, members, member, text))
        return false;
    if (!members.hasValue(member))
        return true;
    bool upperCase = true;
    const auto id = parseUuidText(bytes(text), &upperCase);
    if (!id) {
        members.setFault(member, Fault::notUuid);
        return true;
    }
    m_canonical = m_canonical && upperCase;
    out = *id;
    return true;
}

bool FastIndexReader::readAudioFiles(od::value& value, Members<21>& members, QStringList& out)
{
    out.clear();
    bool has = false;
    od::array files;
    if (!readContainer(value, members, audioFilesMember, Fault::notArray, files, has))
        return false;
    const bool read = !has || forEachElement(files, [&](od::value& file, od::json_type type, int) {
        std::string_view name;
        if (type != od::json_type::string) {
            members.setFault(audioFilesMember, Fault::holdsNonString);
            steppedOver();
        } else if (failed(file.get_string().get(name)))
            return false;
        else
            out.append(shortText(name));
        return true;
    });
    // Most entries of a kind list the same files: they share one list.
    if (read && m_outline && !out.isEmpty()) {
        const QString key = out.join(QChar(0));
        if (const auto known = m_fileLists.constFind(key); known != m_fileLists.constEnd())
            out = *known;
        else
            m_fileLists.insert(key, out);
    }
    return read;
}

bool FastIndexReader::readPlan(od::value& value, Members<21>& entryMembers, std::optional<MeetingTranscriptionPlan>& out,
                               QString& failure)
{
    out.reset();
    failure.clear();
    m_gist.hasPlan = false;
    bool has = false;
    od::object object;
    if (!readContainer(value, entryMembers, planMember, Fault::notObject, object, has))
        return false;
    if (!has)
        return true;

    MeetingTranscriptionPlan plan;
    Members<3> members(planNames, planRequired);
    QString partFailure;
    qsizetype partCount = 0;
    const auto readPart = [&](od::value& partValue, od::json_type type, int index) {
        const auto partFault = [&](const QString& fault) {
            if (partFailure.isEmpty())
                partFailure = fault;
        };
        od::object partObject;
        if (type != od::json_type::object) {
            partFault(QStringLiteral("transcription plan: part %1 is not an object.").arg(index));
            steppedOver();
            return true;
        }
        if (failed(partValue.get_object().get(partObject)))
            return false;
        Members<3> partMembers(partNames, partRequired);
        MeetingTranscriptionPlan::Part part;
        const bool read = forEachMember(partObject, partMembers, false, [&](od::value& memberValue, int member) {
            switch (member) {
            case startMember: return readNumber(memberValue, partMembers, member, part.start);
            case partDurationMember: return readNumber(memberValue, partMembers, member, part.duration);
            default: return readLargeOptionalString(memberValue, partMembers, member, part.text);
            }
        });
        if (!read)
            return false;
        if (const QString fault = partMembers.failure(); !fault.isEmpty())
            partFault(QStringLiteral("transcription plan part %1: ").arg(index) + fault);
        ++partCount;
        if (keepsTexts())
            plan.parts.append(std::move(part));
        return true;
    };
    const bool read = forEachMember(object, members, false, [&](od::value& memberValue, int member) {
        od::array parts;
        switch (member) {
        case versionMember: return readInteger(memberValue, members, member, plan.version);
        case prefixMember: return readLargeString(memberValue, members, member, plan.prefixTranscript);
        default:
            plan.parts.clear();
            partCount = 0;
            partFailure.clear();
            return readContainer(memberValue, members, member, Fault::notArray, parts, has)
                && (!has || forEachElement(parts, readPart));
        }
    });
    if (!read)
        return false;
    // The parts are looked at only when the plan's own members are in order.
    if (const QString fault = members.failure(); !fault.isEmpty())
        failure = QStringLiteral("transcription plan: ") + fault;
    else
        failure = partFailure;
    m_gist.hasPlan = true;
    m_gist.planVersion = plan.version;
    m_gist.planParts = partCount;
    out = std::move(plan);
    return true;
}

bool FastIndexReader::readChat(od::value& value, Members<21>& entryMembers,
                               std::optional<QList<MeetingChatMessage>>& out, QString& failure)
{
    out.reset();
    failure.clear();
    m_gist.hasRespondingMessage = false;
    bool has = false;
    od::array messages;
    if (!readContainer(value, entryMembers, chatMember, Fault::notArray, messages, has))
        return false;
    if (!has)
        return true;
    QList<MeetingChatMessage> list;
    const bool ok = forEachElement(messages, [&](od::value& messageValue, od::json_type type, int index) {
        const auto messageFault = [&](const QString& fault) {
            if (failure.isEmpty())
                failure = QStringLiteral("chat message %1: ").arg(index) + fault;
        };
        od::object object;
        if (type != od::json_type::object) {
            messageFault(QStringLiteral("not an object."));
            steppedOver();
            return true;
        }
        if (failed(messageValue.get_object().get(object)))
            return false;
        MeetingChatMessage message;
        QString messageFailure;
        if (!readMessage(object, message, messageFailure))
            return false;
        if (!messageFailure.isEmpty())
            messageFault(messageFailure);
        m_gist.hasRespondingMessage = m_gist.hasRespondingMessage || message.state == MeetingChatMessage::State::responding;
        if (keepsTexts())
            list.append(std::move(message));
        return true;
    });
    out = std::move(list);
    return ok;
}

bool FastIndexReader::readMessage(od::object object, MeetingChatMessage& message, QString& failure)
{
    Members<7> members(messageNames, messageRequired);
    std::string_view role;
    std::string_view state;
    bool sourcesValid = true;
    const auto readSource = [&](od::value& idValue, od::json_type type, int) {
        std::string_view text;
        if (type != od::json_type::string) {
            sourcesValid = false;
            steppedOver();
            return true;
        }
        if (failed(idValue.get_string().get(text)))
            return false;
        bool upperCase = true;
        const auto id = parseUuidText(bytes(text), &upperCase);
        sourcesValid = sourcesValid && id;
        m_canonical = m_canonical && upperCase;
        if (id)
            message.sourceMeetingIDs->append(*id);
        return true;
    };
    const bool read = forEachMember(object, members, false, [&](od::value& value, int member) {
        bool has = false;
        od::array ids;
        switch (member) {
        case messageIdMember: return readUuid(value, members, member, message.id);
        case roleMember: return readText(value, members, member, role);
        case messageTextMember: return readLargeString(value, members, member, message.text);
        case messageDateMember: return readNumber(value, members, member, message.date);
        case stateMember: return readText(value, members, member, state);
        case messageErrorMember: return readLargeOptionalString(value, members, member, message.error);
        default:
            message.sourceMeetingIDs.reset();
            sourcesValid = true;
            if (!readContainer(value, members, member, Fault::notArray, ids, has))
                return false;
            if (!has)
                return true;
            message.sourceMeetingIDs.emplace();
            return forEachElement(ids, readSource);
        }
    });
    if (!read)
        return false;
    // The order of MeetingChatMessage::fromJson: members, role, state, sources.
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
    m_gist = Gist();
    Members<21> members(entryNames, entryRequired);
    std::string_view kind;
    std::string_view status;
    QString planFailure;
    QString chatFailure;
    const bool read = forEachMember(object, members, true, [&](od::value& value, int member) {
        switch (member) {
        case idMember: return readUuid(value, members, member, entry.id);
        case kindMember: return readText(value, members, member, kind);
        case titleMember: return readString(value, members, member, entry.title);
        case dateMember: return readNumber(value, members, member, entry.date);
        case durationMember: return readNumber(value, members, member, entry.duration);
        case transcriptMember:
            return readLargeString(value, members, member, entry.transcript, &m_gist.transcript);
        case notesMember: {
            std::string_view notes;
            const bool read = readLargeString(value, members, member, entry.notes, &notes);
            m_gist.hasNotes = !keepsTexts() && !notes.empty();
            return read;
        }
        case statusMember: return readText(value, members, member, status);
        case errorMember: return readOptionalString(value, members, member, entry.error);
        case audioFilesMember: return readAudioFiles(value, members, entry.audioFiles);
        case completedChunksMember: return readInteger(value, members, member, entry.completedChunks);
        case transcriptionModelMember: return readOptionalString(value, members, member, entry.transcriptionModel);
        case planMember: return readPlan(value, members, entry.transcriptionPlan, planFailure);
        case meetingContextMember: return readOptionalString(value, members, member, entry.meetingContext);
        case sourceAppMember: return readOptionalString(value, members, member, entry.sourceApp);
        case chatMember: return readChat(value, members, entry.chatMessages, chatFailure);
        case personalNotesMember: return readLargeOptionalString(value, members, member, entry.personalNotes);
        case proposedNotesMember:
            return readLargeOptionalString(value, members, member, entry.proposedNotes, &m_gist.hasProposedNotes);
        case previousNotesMember: return readLargeOptionalString(value, members, member, entry.previousNotes);
        case noteTemplateMember: return readOptionalString(value, members, member, entry.noteTemplate);
        default: return readOptionalString(value, members, member, entry.generatedTitle);
        }
    });
    if (!read)
        return false;

    // The order of LibraryEntry::fromJson: members, kind, status, plan, chat.
    const auto what = [position] { return QStringLiteral("Entry %1 of the index").arg(position); };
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
    else if (!chatFailure.isEmpty())
        failure = what() + QStringLiteral(", ") + chatFailure;
    return true;
}

// `next` moved back over white space, not before `begin`.
const char* elementEnd(const char* begin, const char* next)
{
    while (next > begin && isJsonSpace(next[-1]))
        --next;
    return next;
}

// Where the document's text begins and ends, without the white space around it.
std::pair<const char*, const char*> documentText(const QByteArray& data)
{
    const char* begin = data.constData();
    const char* const end = elementEnd(begin, begin + data.size());
    while (begin < end && isJsonSpace(*begin))
        ++begin;
    return {begin, end};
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
    const auto [textBegin, textEnd] = documentText(data);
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
        if (failed(element.get(value)) || failed(value.type().get(type)))
            return Outcome::syntaxError;
        const std::string_view token = value.raw_json_token();
        // Stepped over unread, the value may be no JSON at all.
        if (type != od::json_type::object)
            return Outcome::syntaxError;
        od::object object;
        if (failed(value.get_object().get(object)))
            return Outcome::syntaxError;
        m_canonical = true;
        m_unknown = false;
        LibraryEntry entry;
        if (!readEntry(object, entry, failure, position))
            return Outcome::syntaxError;
        if (!failure.isEmpty())
            return m_unknown ? Outcome::syntaxError : Outcome::invalid;
        if (m_outline)
            addToOutline(entry);
        else
            index.entries.append(std::move(entry));
        starts.push_back(token.data());
        reusable.push_back(m_canonical);
        checked.push_back(!m_unknown);
    }
    if (m_error != simdjson::SUCCESS)
        return Outcome::syntaxError;

    const qsizetype count = qsizetype(starts.size());
    if (!m_outline) {
        index.unknownKeys.resize(count);
        index.entryTexts.resize(count);
    }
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
        QJsonObject unknownKeys;
        if (!checked[size_t(i)]) {
            // Members the parser stepped over unread are checked by the complete reader, which
            // also keeps those of the entry itself.
            QJsonParseError error;
            const QJsonDocument entryDocument = parseJsonText(text, &error);
            if (error.error != QJsonParseError::NoError || !entryDocument.isObject())
                return Outcome::syntaxError;
            unknownKeys = LibraryEntry::unknownKeys(entryDocument.object());
        }
        LibraryIndexOutline::Entry* outlined = m_outline ? &m_outline->entries[i] : nullptr;
        if (outlined)
            outlined->hasUnknownKeys = !unknownKeys.isEmpty();
        if (!reusable[size_t(i)]) {
            if (outlined) {
                // Rare enough to be read whole: it is written afresh at the next save.
                auto decoded = LibraryIndex::entryFromJson(QByteArray(text.constData(), text.size()));
                if (!decoded)
                    return Outcome::syntaxError;
                outlined->decoded = std::move(*decoded);
                outlined->unknownKeys = std::move(unknownKeys);
            } else
                index.unknownKeys[i] = std::move(unknownKeys);
            continue;
        }
        if (outlined) {
            // Written back in the compact form this build writes when written (see
            // LibraryIndexFileWriter): looking for white space in every entry at every start
            // would take longer than reading them.
            outlined->offset = begin - data.constData();
            outlined->size = text.size();
            continue;
        }
        index.unknownKeys[i] = std::move(unknownKeys);
        // Written back only in the compact form this build writes.
        compact.resize(text.size());
        size_t compactSize = 0;
        if (failed(simdjson::minify(text.constData(), size_t(text.size()), compact.data(), compactSize)))
            return Outcome::syntaxError;
        index.entryTexts[i] = qsizetype(compactSize) == text.size() ? text : QByteArray(compact.constData(), qsizetype(compactSize));
    }
    return Outcome::read;
}

FastIndexReader::Outcome FastIndexReader::readOne(const QByteArray& data, LibraryEntry& entry, QString& failure)
{
    return readText(std::string_view(data.constData(), size_t(data.size())), size_t(data.size()) + size_t(padding), entry,
                    failure, 1);
}

FastIndexReader::Outcome FastIndexReader::readText(std::string_view text, size_t capacity, LibraryEntry& entry,
                                                   QString& failure, int position)
{
    m_error = simdjson::SUCCESS;
    od::document document;
    const simdjson::padded_string_view view(text.data(), text.size(), capacity);
    od::object object;
    if (failed(m_parser.iterate(view).get(document)) || failed(document.get_object().get(object)))
        return Outcome::syntaxError;
    m_canonical = true;
    m_unknown = false;
    if (!readEntry(object, entry, failure, position))
        return Outcome::syntaxError;
    // Only a whole object is an entry's text; the parser itself stops at the object's end.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return Outcome::syntaxError;
    if (!failure.isEmpty())
        return m_unknown ? Outcome::syntaxError : Outcome::invalid;
    return m_error == simdjson::SUCCESS ? Outcome::read : Outcome::syntaxError;
}

FastIndexReader::Outcome FastIndexReader::outlineEntry(std::string_view text, size_t capacity, int position,
                                                       LibraryIndexOutline::Entry& outlined, QString& failure)
{
    LibraryEntry entry;
    if (const Outcome read = readText(text, capacity, entry, failure, position); read != Outcome::read)
        return read;
    addToOutline(entry);
    outlined = std::move(m_outline->entries.last());
    m_outline->entries.removeLast();
    const QByteArray bytes = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    QJsonObject unknownKeys;
    if (m_unknown) {
        // Members the parser stepped over unread are checked by the complete reader, which
        // also keeps those of the entry itself.
        QJsonParseError error;
        const QJsonDocument entryDocument = parseJsonText(bytes, &error);
        if (error.error != QJsonParseError::NoError || !entryDocument.isObject())
            return Outcome::syntaxError;
        unknownKeys = LibraryEntry::unknownKeys(entryDocument.object());
    }
    outlined.hasUnknownKeys = !unknownKeys.isEmpty();
    if (!m_canonical) {
        // Rare enough to be read whole: it is written afresh at the next save.
        auto decoded = LibraryIndex::entryFromJson(QByteArray(bytes.constData(), bytes.size()));
        if (!decoded)
            return Outcome::syntaxError;
        outlined.decoded = std::move(*decoded);
        outlined.unknownKeys = std::move(unknownKeys);
    }
    return Outcome::read;
}

// The start of a transcript that tells whether it holds words, in whole characters.
constexpr size_t transcriptLook = 2048;

void FastIndexReader::addToOutline(LibraryEntry& entry)
{
    LibraryIndexOutline::Entry outlined;
    LibraryEntrySummary& summary = outlined.summary;
    summary = LibraryEntrySummary(entry);
    for (OptionalText* text : {&summary.transcriptionModel, &summary.meetingContext, &summary.sourceApp,
                               &summary.noteTemplate, &summary.generatedTitle})
        shareBox(*text);
    const std::string_view transcript = m_gist.transcript;
    summary.hasTranscript = !transcript.empty();
    if (summary.hasTranscript) {
        // Most transcripts show a word in their first line: only their start is decoded.
        size_t look = std::min(transcript.size(), transcriptLook);
        while (look < transcript.size() && (uchar(transcript[look]) & 0xC0) == 0x80)
            --look;
        const bool truncated = look < transcript.size();
        std::optional<bool> words =
            LibraryEntrySummary::hasWordsBesideTimeMarkers(fromUtf8(transcript.substr(0, look)), truncated);
        const bool titled = !LibraryEntrySummary::titleComesFromTranscript(summary.kind, summary.title,
                                                                           summary.meetingContext, summary.generatedTitle);
        if (!words || (*words && !titled)) {
            const QString whole = fromUtf8(transcript);
            words = LibraryEntrySummary::hasWordsBesideTimeMarkers(whole);
            if (*words && !titled)
                summary.transcriptTitle = LibraryEntrySummary::titleFromTranscript(whole);
        }
        summary.hasTranscriptWords = *words;
    }
    summary.hasNotes = m_gist.hasNotes;
    summary.hasProposedNotes = m_gist.hasProposedNotes;
    outlined.hasFirstVersionPlan = m_gist.hasPlan && m_gist.planVersion == 1 && m_gist.planParts > 1;
    outlined.hasRespondingMessage = m_gist.hasRespondingMessage;
    m_outline->entries.append(std::move(outlined));
}

// The reader of QJsonDocument: slower, but it takes every file the program ever wrote.
std::expected<LibraryIndex, QString> readWithJsonDocument(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonText(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("The index is not valid JSON (%1 at offset %2).")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    // Qt's reader takes what JSON forbids and the fast reader refuses.
    if (const auto control = unescapedControlCharacter(data))
        return std::unexpected(
            QStringLiteral("The index is not valid JSON (unescaped control character in a string at offset %1).").arg(*control));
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

namespace {

QByteArray padded(QByteArray data)
{
    if (data.capacity() - data.size() >= padding)
        return data;
    QByteArray copy;
    copy.reserve(data.size() + padding);
    copy.append(data);
    return copy;
}

} // namespace

std::expected<LibraryEntry, QString> LibraryIndex::entryFromJson(const QByteArray& text)
{
    const QByteArray data = padded(text);
    LibraryEntry entry;
    QString failure;
    switch (FastIndexReader().readOne(data, entry, failure)) {
    case FastIndexReader::Outcome::read:
        return entry;
    case FastIndexReader::Outcome::invalid:
        return std::unexpected(failure);
    case FastIndexReader::Outcome::syntaxError:
        break;
    }
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonText(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || unescapedControlCharacter(text))
        return std::unexpected(QStringLiteral("The entry is not valid JSON."));
    return LibraryEntry::fromJson(document.object(), QStringLiteral("Entry 1 of the index"));
}

std::expected<bool, QString> LibraryIndex::visitSearchTexts(const QByteArray& text, const EntrySearchVisit& visit)
{
    const QByteArray data = padded(text);
    {
        // A search reads thousands of entries: each thread keeps its parser. Only the two texts
        // are read; the entry was checked when the index was read.
        thread_local od::parser parser;
        od::document document;
        od::object object;
        const simdjson::padded_string_view view(data.constData(), size_t(data.size()), size_t(data.size() + padding));
        std::string_view transcript, notes;
        bool read = !parser.iterate(view).get(document) && !document.get_object().get(object);
        // A text the parser refuses (a control character as it stands) holds no object to step
        // through.
        if (read) {
            for (auto field : object) {
                if (!read)
                    break;
                std::string_view key;
                od::value value;
                if (field.unescaped_key().get(key) || field.value().get(value)) {
                    read = false;
                } else if (key == "transcript") {
                    read = !value.get_string().get(transcript);
                } else if (key == "notes") {
                    read = !value.get_string().get(notes);
                }
            }
        }
        // A text with a byte order mark at its start is read whole, which keeps it.
        if (read && !transcript.starts_with("\xEF\xBB\xBF") && !notes.starts_with("\xEF\xBB\xBF"))
            return visit(EntrySearchText::fromUtf8(transcript), EntrySearchText::fromUtf8(notes));
    }
    auto whole = entryFromJson(text);
    if (!whole)
        return std::unexpected(whole.error());
    return visit(EntrySearchText::fromText(whole->transcript), EntrySearchText::fromText(whole->notes));
}

namespace {

// Entries of an index handed from the thread that finds them to those that read them, a batch at
// a time, in the order of the index.
class EntryQueue {
public:
    struct Batch {
        qsizetype first = 0;
        std::vector<std::string_view> texts;
        // Room for what the readers make of the texts, kept until every entry is read.
        std::vector<LibraryIndexOutline::Entry> entries;
    };

    void push(Batch batch)
    {
        // The room is taken here, on the finding thread, not by the readers: the readers' own
        // memory then only ever holds what one entry's reading needs, and the little of it that
        // each of their threads keeps once the reading is over (the allocator gives a thread's
        // free memory back only above a threshold that reading a large file raises) stays little.
        batch.entries.reserve(batch.texts.size());
        {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(std::move(batch));
        }
        m_ready.notify_one();
    }
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }
    // The next batch, or none once the queue is closed and empty.
    std::optional<Batch> take()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_batches.empty() || m_closed; });
        if (m_batches.empty())
            return std::nullopt;
        Batch batch = std::move(m_batches.front());
        m_batches.pop_front();
        return batch;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Batch> m_batches;
    bool m_closed = false;
};

// Finds the texts of the entries of the index in `data` and hands them to `queue`, checked as
// the index reader checks them: one array, all the document holds, of objects with one
// separator between each two. Their contents are stepped over, not read. The entries found;
// none when the index is not such an array.
std::optional<qsizetype> findEntryTexts(const QByteArray& data, EntryQueue& queue)
{
    od::parser parser;
    od::document document;
    const simdjson::padded_string_view view(data.constData(), size_t(data.size()), size_t(data.size() + padding));
    od::array array;
    if (parser.iterate(view).get(document) || document.get_array().get(array))
        return std::nullopt;
    const auto [textBegin, textEnd] = documentText(data);
    if (textEnd == textBegin || textEnd[-1] != ']')
        return std::nullopt;
    constexpr size_t batchSize = 64;
    EntryQueue::Batch batch;
    qsizetype count = 0;
    // An entry's text ends where the separator before the next one starts.
    const char* previous = nullptr;
    const auto finish = [&](const char* next) {
        const char* end = elementEnd(previous, next);
        if (next != textEnd - 1) {
            if (end == previous || end[-1] != ',')
                return false;
            end = elementEnd(previous, end - 1);
        }
        if (end == previous || end[-1] != '}')
            return false;
        batch.texts.push_back(std::string_view(previous, size_t(end - previous)));
        if (batch.texts.size() == batchSize) {
            queue.push(std::move(batch));
            batch = EntryQueue::Batch{count + 1, {}};
        }
        ++count;
        return true;
    };
    for (auto element : array) {
        od::value value;
        od::json_type type;
        od::object object;
        std::string_view skipped;
        if (element.get(value) || value.type().get(type) || type != od::json_type::object)
            return std::nullopt;
        const char* start = value.raw_json_token().data();
        if (previous && !finish(start))
            return std::nullopt;
        previous = start;
        if (value.get_object().get(object) || object.raw_json().get(skipped))
            return std::nullopt;
    }
    // The array must be all the document holds; the on-demand parser itself stops at its end.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    if (previous && !finish(textEnd - 1))
        return std::nullopt;
    if (!batch.texts.empty())
        queue.push(std::move(batch));
    return count;
}

// The outline of an index, its entries read on several threads while they are found: reading a
// large index is most of a start's work. The first entry that fails, in the index's order,
// decides the outcome as it would for the index reader.
FastIndexReader::Outcome readOutline(const QByteArray& data, LibraryIndexOutline& outline, QString& failure)
{
    struct Read {
        qsizetype first = 0;
        std::vector<LibraryIndexOutline::Entry> entries;
        std::vector<std::pair<FastIndexReader::Outcome, QString>> failures;
        std::vector<qsizetype> failing;
    };
    EntryQueue queue;
    std::mutex readsMutex;
    std::vector<Read> reads;
    // Entries after one that failed need no reading.
    std::atomic<qsizetype> firstFailure{std::numeric_limits<qsizetype>::max()};
    const char* const bufferEnd = data.constData() + data.size() + padding;
    const auto work = [&] {
        LibraryIndexOutline scratch;
        FastIndexReader reader(&scratch);
        while (std::optional<EntryQueue::Batch> batch = queue.take()) {
            Read read;
            read.first = batch->first;
            read.entries = std::move(batch->entries);
            read.entries.resize(batch->texts.size());
            for (size_t k = 0; k < batch->texts.size(); ++k) {
                const qsizetype i = batch->first + qsizetype(k);
                if (i > firstFailure.load())
                    break;
                const std::string_view text = batch->texts[k];
                QString entryFailure;
                const FastIndexReader::Outcome outcome =
                    reader.outlineEntry(text, size_t(bufferEnd - text.data()), int(i + 1), read.entries[k], entryFailure);
                if (outcome == FastIndexReader::Outcome::read) {
                    if (!read.entries[k].decoded) {
                        read.entries[k].offset = text.data() - data.constData();
                        read.entries[k].size = qsizetype(text.size());
                    }
                    continue;
                }
                read.failing.push_back(i);
                read.failures.emplace_back(outcome, std::move(entryFailure));
                qsizetype failing = firstFailure.load();
                while (i < failing && !firstFailure.compare_exchange_weak(failing, i)) {
                }
                break;
            }
            std::lock_guard lock(readsMutex);
            reads.push_back(std::move(read));
        }
    };
    std::optional<qsizetype> count;
    {
        const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
        std::vector<std::jthread> readers;
        // A small index is read where it is found.
        if (data.size() >= (qsizetype(1) << 20)) {
            for (int t = 0; t < threads; ++t)
                readers.emplace_back(work);
        }
        count = findEntryTexts(data, queue);
        queue.close();
        if (readers.empty())
            work();
    }
    if (!count)
        return FastIndexReader::Outcome::syntaxError;
    std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.first < b.first; });
    for (const Read& read : reads) {
        if (!read.failing.empty() && read.failing.front() == firstFailure.load()) {
            failure = read.failures.front().second;
            return read.failures.front().first;
        }
    }
    outline.entries.reserve(*count);
    for (Read& read : reads) {
        for (LibraryIndexOutline::Entry& entry : read.entries)
            outline.entries.append(std::move(entry));
    }
    return FastIndexReader::Outcome::read;
}

} // namespace

std::expected<LibraryIndexOutline, QString> LibraryIndexOutline::fromJson(QByteArray data)
{
    data = padded(std::move(data));
    LibraryIndexOutline outline;
    QString failure;
    switch (readOutline(data, outline, failure)) {
    case FastIndexReader::Outcome::read:
        return outline;
    case FastIndexReader::Outcome::invalid:
        return std::unexpected(failure);
    case FastIndexReader::Outcome::syntaxError:
        break;
    }
    // A file only the complete reader takes is read whole, and written afresh at the next save.
    auto index = readWithJsonDocument(data);
    if (!index)
        return std::unexpected(index.error());
    outline = LibraryIndexOutline();
    outline.entries.reserve(index->entries.size());
    for (qsizetype i = 0; i < index->entries.size(); ++i) {
        Entry entry;
        entry.summary = LibraryEntrySummary(index->entries[i]);
        const auto& plan = index->entries[i].transcriptionPlan;
        entry.hasFirstVersionPlan = plan && plan->version == 1 && plan->parts.size() > 1;
        const auto& chat = index->entries[i].chatMessages;
        entry.hasRespondingMessage = chat && std::any_of(chat->cbegin(), chat->cend(), [](const MeetingChatMessage& message) {
            return message.state == MeetingChatMessage::State::responding;
        });
        entry.unknownKeys = index->unknownKeys[i];
        entry.hasUnknownKeys = !entry.unknownKeys.isEmpty();
        entry.decoded = std::move(index->entries[i]);
        outline.entries.append(std::move(entry));
    }
    return outline;
}

std::expected<LibraryIndex, QString> LibraryIndex::fromJson(QByteArray data)
{
    data = padded(std::move(data));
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
    QByteArray data(qsizetype(file.size()) + padding, Qt::Uninitialized);
    qsizetype size = 0;
    // Read to the end whatever the size said: the file may have grown in between.
    for (;;) {
        if (size == data.size() - padding) {
            char next = 0;
            const qint64 read = file.read(&next, 1);
            if (read < 0)
                return std::unexpected(file.errorString());
            if (read == 0)
                break;
            data.resize(std::max<qsizetype>(size * 2, 1 << 16) + padding);
            data[size++] = next;
        }
        const qint64 read = file.read(data.data() + size, data.size() - padding - size);
        if (read < 0)
            return std::unexpected(file.errorString());
        if (read == 0)
            break;
        size += qsizetype(read);
    }
    std::memset(data.data() + size, 0, size_t(padding));
    // The room stays behind the end: resizing down keeps the allocation.
    data.resize(size);
    return data;
}

} // namespace kestrelink
