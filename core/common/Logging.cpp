/*
 * Hands out logging categories from one process-wide table keyed by full name. Each accessor in
 * `Logger` looks its category up on the first call and keeps the reference in a local static, so
 * later calls skip the table and its mutex. `makeLogger` goes through the table every time, and
 * gets the same category for the same name.
 */
#include "core/common/Logging.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace kestrelink {

namespace {

// QLoggingCategory keeps the name pointer: the names must live as long as the process.
struct NamedCategory {
    explicit NamedCategory(QByteArray fullName)
        : name(std::move(fullName)), category(name.constData()) {}
    // Must stay declared before `category`: members are initialized in this order, and `category`
    // is given a pointer into these bytes.
    QByteArray name;
    QLoggingCategory category;
};

const QLoggingCategory& categoryNamed(const QString& subsystem, const QString& category)
{
    static QMutex mutex;
    // Holding pointers keeps each entry at a fixed address when the hash grows, so references
    // handed out earlier stay valid. Entries are never removed.
    static QHash<QString, std::shared_ptr<NamedCategory>> categories;
    const QString fullName = subsystem + QLatin1Char('.') + category;
    QMutexLocker lock(&mutex);
    // A new name gets an empty slot here, filled under the same lock, so two threads asking at
    // once share one category.
    auto& slot = categories[fullName];
    if (!slot)
        slot = std::make_shared<NamedCategory>(fullName.toUtf8());
    return slot->category;
}

} // namespace

QString loggerSubsystem()
{
    // There is no bundle on Linux: the identifier is fixed.
    return QStringLiteral("com.kestrelink.app");
}

const QLoggingCategory& makeLogger(const QString& category)
{
    return categoryNamed(loggerSubsystem(), category);
}

namespace Logger {
const QLoggingCategory& app() { static const auto& c = makeLogger(QStringLiteral("App")); return c; }
const QLoggingCategory& textCapture() { static const auto& c = makeLogger(QStringLiteral("TextCapture")); return c; }
const QLoggingCategory& hotkey() { static const auto& c = makeLogger(QStringLiteral("Hotkey")); return c; }
const QLoggingCategory& ai() { static const auto& c = makeLogger(QStringLiteral("AI")); return c; }
const QLoggingCategory& keychain() { static const auto& c = makeLogger(QStringLiteral("Keychain")); return c; }
const QLoggingCategory& settings() { static const auto& c = makeLogger(QStringLiteral("Settings")); return c; }
const QLoggingCategory& ui() { static const auto& c = makeLogger(QStringLiteral("UI")); return c; }
const QLoggingCategory& livePreview()
{
    static const auto& c = categoryNamed(QStringLiteral("com.kestrelink.app"), QStringLiteral("LivePreview"));
    return c;
}
const QLoggingCategory& appGroup()
{
    static const auto& c = categoryNamed(QStringLiteral("com.kestrelink"), QStringLiteral("appgroup"));
    return c;
}
} // namespace Logger

} // namespace kestrelink
