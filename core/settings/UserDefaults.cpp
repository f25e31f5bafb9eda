/*
 * Keeps a suite of typed values in memory and mirrors it to a JSON file through a
 * SettingsFileWriter. Loading decodes the file into m_values, and the readers work on that map
 * alone. A change is normalised, put into the map, handed to the writer as a full snapshot and
 * then announced by the changed signal. The writing itself is delayed by a single-shot timer,
 * unless flush is called, the program is ending or there is no application object.
 */
#include "core/settings/UserDefaults.h"

#include "core/common/JsonText.h"
#include "core/common/Logging.h"
#include "core/common/ReferenceDate.h"
#include "core/settings/SettingsFileWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace kestrelink {

namespace {

// Each value is stored as {"t": type, "v": value}; integers travel as decimal strings so
// that 64-bit values survive JSON's doubles.
const QLatin1String kType("t");
const QLatin1String kValue("v");

std::optional<QVariant> decodeValue(const QJsonValue& json);

// Turns one tagged value back into a QVariant, calling itself for the members of arrays and
// dictionaries. The tag and the JSON type must agree: {"t":"int","v":"42"} gives 42, but
// {"t":"int","v":42} gives nothing. An unknown or missing tag falls through to the end and gives
// nothing as well.
std::optional<QVariant> decodeValue(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString type = object.value(kType).toString();
    const QJsonValue value = object.value(kValue);
    if (type == QLatin1String("bool") && value.isBool())
        return QVariant(value.toBool());
    if (type == QLatin1String("int") && value.isString()) {
        bool ok = false;
        // The conversion fails for text that is no number and for numbers outside the signed
        // 64-bit range, and the value is then dropped.
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (type == QLatin1String("double")) {
        if (value.isDouble())
            return QVariant(value.toDouble());
        // JSON has no way to write infinities or NaN as numbers, so encodeValue writes these three
        // as words.
        if (value.isString()) {
            const QString text = value.toString();
            if (text == QLatin1String("inf"))
                return QVariant(std::numeric_limits<double>::infinity());
            if (text == QLatin1String("-inf"))
                return QVariant(-std::numeric_limits<double>::infinity());
            if (text == QLatin1String("nan"))
                return QVariant(std::numeric_limits<double>::quiet_NaN());
        }
        return std::nullopt;
    }
    if (type == QLatin1String("string") && value.isString())
        return QVariant(value.toString());
    if (type == QLatin1String("date") && value.isDouble()) {
        const auto date = ReferenceDate::toDateTime(value.toDouble());
        return date ? std::optional<QVariant>(QVariant(*date)) : std::nullopt;
    }
    if (type == QLatin1String("data") && value.isString()) {
        // Strict decoding: without the abort flag, illegal characters would be skipped and damaged
        // text would come back as different bytes.
        const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (type == QLatin1String("array") && value.isArray()) {
        QVariantList list;
        for (const QJsonValue& element : value.toArray()) {
            // A single element that cannot be decoded drops the whole array, at any depth, so that
            // the positions of the others never shift. Dictionaries below follow the same rule.
            auto decoded = decodeValue(element);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (type == QLatin1String("dict") && value.isObject()) {
        QVariantMap map;
        const QJsonObject members = value.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// Builds the wrapper that decodeValue expects, for example {"t":"bool","v":true}.
QJsonObject tagged(const char* type, const QJsonValue& value)
{
    return QJsonObject{{kType, QLatin1String(type)}, {kValue, value}};
}

// Values of other types are converted to the nearest stored type, so the file never holds
// anything it could not read back.
QJsonValue encodeValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return tagged("bool", value.toBool());
    // The integer types listed here share one tag and lose their width: an int 42 is written as
    // "42" and read back as a 64-bit integer. Readers therefore test for LongLong.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return tagged("int", QString::number(value.toLongLong()));
    // Read as unsigned, so that a number above 9223372036854775807 is not turned negative. Its
    // text does not fit the signed type on decoding, so such a value counts as absent.
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return tagged("int", QString::number(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (std::isnan(number))
            return tagged("double", QStringLiteral("nan"));
        if (std::isinf(number))
            return tagged("double", number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        // The tag keeps a whole number such as 3.0 a double after reading, although JSON itself
        // does not tell it from an integer.
        return tagged("double", number);
    }
    case QMetaType::QDateTime: {
        // An invalid date is no value: it is written as one that reads back as absent.
        const QDateTime date = value.toDateTime();
        return tagged("date", date.isValid() ? QJsonValue(ReferenceDate::fromDateTime(date))
                                             : QJsonValue());
    }
    case QMetaType::QByteArray:
        return tagged("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QVariantList:
    // A QStringList takes the same path as a general list and so comes back as a QVariantList of
    // strings.
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(encodeValue(element));
        return tagged("array", array);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), encodeValue(it.value()));
        return tagged("dict", object);
    }
    default:
        // A type that QVariant cannot convert to text ends up as an empty string. This includes an
        // invalid QVariant, which is why apply looks at validity before it normalises.
        return tagged("string", value.toString());
    }
}

// Values are normalised to the stored types on the way in, so that what a reader sees right
// after a write is what it would see after a restart.
QVariant normalised(const QVariant& value)
{
    // A full round trip through the stored form. What does not survive it, such as an invalid
    // date, becomes an invalid QVariant, which the callers treat as a removal.
    const auto decoded = decodeValue(encodeValue(value));
    return decoded ? *decoded : QVariant();
}

QString defaultDirectory()
{
    // The generic location does not depend on the application's name, so differently named
    // programs of one user resolve to the same directory.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kestrelink"));
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // The object is never deleted, so its destructor does not run at exit; the last changes are
    // written by the aboutToQuit handler that scheduleWrite installs.
    static UserDefaults* instance = new UserDefaults(QStringLiteral("com.kestrelink.app"));
    return *instance;
}

// Only an empty directory selects the default one. The writer is looked up by m_filePath, so the
// class must declare m_filePath before m_writer, as members are initialised in the order of their
// declaration.
UserDefaults::UserDefaults(const QString& suiteName, const QString& directory, QObject* parent)
    : QObject(parent)
    , m_suiteName(suiteName)
    , m_filePath(QDir(directory.isEmpty() ? defaultDirectory() : directory)
                     .filePath(suiteName + QStringLiteral(".json")))
    , m_writer(SettingsFileWriter::forFile(m_filePath))
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelay);
    // Not restarted by later changes: a steady stream of them is still written every interval.
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { m_writer->writeSoon(); });
    load();
}

UserDefaults::~UserDefaults()
{
    // The timer dies with this object, so a write still waiting for it has to go out now.
    flush();
}

void UserDefaults::load()
{
    // What this store or another one over the file set a moment ago is read back, not lost.
    m_writeTimer.stop();
    m_writer->settle();
    // Cleared before the file is looked at, so a missing or unreadable file leaves an empty store
    // rather than the old values.
    m_values.clear();
    m_unreadable = false;
    QFile file(m_filePath);
    // A missing file is the normal state before the first write. It is not marked unreadable, as
    // there is nothing to move aside.
    if (!QFileInfo::exists(m_filePath))
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        qCWarning(Logger::settings()) << "Defaults file cannot be opened suite=" << m_suiteName;
        return;
    }
    auto values = decodeFile(file.readAll());
    if (!values) {
        // Remembered until the next change, when scheduleWrite passes the mark on to the writer.
        m_unreadable = true;
        qCWarning(Logger::settings()) << "Defaults file unreadable suite=" << m_suiteName;
        return;
    }
    m_values = std::move(*values);
}

// Gives nothing only when the text as a whole is not a JSON object. An empty file fails that test
// and counts as unreadable, while {} is a valid suite without values.
std::optional<QVariantMap> UserDefaults::decodeFile(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QVariantMap values;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // One bad value costs that value only, not the whole file.
        if (auto value = decodeValue(it.value()))
            values.insert(it.key(), *value);
    }
    return values;
}

QByteArray UserDefaults::encodeFile(const QVariantMap& values)
{
    QJsonObject root;
    for (auto it = values.begin(); it != values.end(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    return compactJsonText(QJsonDocument(root));
}

void UserDefaults::reload()
{
    // No changed signal is sent for values that differ after loading, so a listener that keeps
    // copies has to read them again.
    load();
}

QVariant UserDefaults::object(const QString& key) const
{
    // A missing key gives an invalid QVariant.
    return m_values.value(key);
}

// The optional readers from here to data convert nothing: a stored number gives no string, and the
// caller can tell an absent value from an empty one.
std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = m_values.value(key);
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const QVariant value = m_values.value(key);
    if (value.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const QVariant value = m_values.value(key);
    if (value.metaType().id() != QMetaType::QDateTime)
        return std::nullopt;
    return value.toDateTime();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = m_values.value(key);
    if (value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

// The lenient counterpart of boolean: it converts numbers and text and answers false for a missing
// key, so absent and false look the same.
bool UserDefaults::boolReading(const QString& key) const
{
    const QVariant value = m_values.value(key);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return false;
        const QChar first = text.front();
        // Only the first character after trimming decides. "yes", "True" and "1" are true; "no",
        // "0", "01" and "-1" are false.
        return first == QLatin1Char('Y') || first == QLatin1Char('y') || first == QLatin1Char('T')
            || first == QLatin1Char('t') || (first >= QLatin1Char('1') && first <= QLatin1Char('9'));
    }
    default:
        return false;
    }
}

qint64 UserDefaults::integerReading(const QString& key) const
{
    const QVariant value = m_values.value(key);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Casting a double outside the 64-bit range is undefined, so the limit sits a little below
        // 2^63, about 9.22e18. Values within it lose their fraction: 2.9 gives 2 and -2.9 gives
        // -2.
        if (!std::isfinite(number) || std::abs(number) >= 9.2e18)
            return 0;
        return qint64(number);
    }
    case QMetaType::QString: {
        // The leading integer of the text, like a lenient scanner would read it.
        const QString text = value.toString().trimmed();
        // After the loop, end marks the length of an optional sign and the digits that follow.
        // "12abc" gives 12 and "-7 days" gives -7. Text without leading digits, or with too many
        // for 64 bits, fails the conversion and gives 0.
        qsizetype end = 0;
        if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+')))
            ++end;
        while (end < text.size() && text[end].isDigit())
            ++end;
        bool ok = false;
        const qint64 number = text.left(end).toLongLong(&ok);
        return ok ? number : 0;
    }
    default:
        return 0;
    }
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    const QVariant stored = normalised(value);
    if (!stored.isValid()) {
        remove(key);
        return;
    }
    // The map is updated before the signal, so a slot that reads the key sees the new value. The
    // signal is sent even when the key already held the same value.
    m_values.insert(key, stored);
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key)
{
    // Removing an absent key still schedules a write and sends the signal.
    m_values.remove(key);
    scheduleWrite();
    Q_EMIT changed(key);
}

// Makes several changes as one: the map is complete before the single write is scheduled, and the
// signals come last, so a slot that reads another changed key sees its new value too.
void UserDefaults::apply(const QVariantMap& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // The validity test comes first because normalising an invalid value would give an empty
        // string, and the key would be stored instead of removed.
        const QVariant stored = it.value().isValid() ? normalised(it.value()) : QVariant();
        if (stored.isValid())
            m_values.insert(it.key(), stored);
        else
            m_values.remove(it.key());
    }
    scheduleWrite();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        Q_EMIT changed(it.key());
}

bool UserDefaults::flush()
{
    // The write happens here, so the delayed one is no longer needed. The result tells the caller
    // whether the writer succeeded; SharedDefaults relies on it before it lets its lock go.
    m_writeTimer.stop();
    return m_writer->writeNow();
}

void UserDefaults::scheduleWrite()
{
    // The unreadable file is moved aside by the write that first replaces it.
    m_writer->setPending(m_values, std::exchange(m_unreadable, false));
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is no event loop to fire the timer, so a delayed write
    // might never come.
    if (m_writesAtOnce || !application) {
        flush();
        return;
    }
    // Connected on the first delayed write rather than in the constructor, since a store may be
    // created before the application object. The flag keeps the handler from being connected
    // twice.
    if (!m_watchesQuit) {
        m_watchesQuit = true;
        // Whatever is set after this, while the program ends, is written at once.
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            // Set before the flush, because the event loop is ending and a timer started from now
            // on would not fire.
            m_writesAtOnce = true;
            if (!flush())
                qCWarning(Logger::settings()) << "Defaults not written at the end suite=" << m_suiteName;
        });
    }
    // Changes made while the timer runs join the write already due, because setPending has
    // replaced the snapshot.
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

} // namespace kestrelink
