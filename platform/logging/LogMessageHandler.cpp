/*
 * Routes Qt's log messages to one of two sinks. install() picks the sink once and keeps it in an
 * atomic; after that, handle() turns each message into a Record and tries the journal if that was
 * picked, falling through to stderr when the send fails. A failed send leaves the choice as it is,
 * so the next message tries the journal again.
 */
#include "platform/logging/LogMessageHandler.h"


#include <QDateTime>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cstdio>

#ifdef KESTRELINK_HAVE_JOURNAL
#include <systemd/sd-journal.h>
#endif

namespace kestrelink::platform {

namespace {

// Atomic because messages may arrive on other threads while install() stores the choice.
std::atomic<LogMessageHandler::Sink> g_sink{LogMessageHandler::Sink::standardError};

bool journalReachable()
{
#ifdef KESTRELINK_HAVE_JOURNAL
    return QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
#else
    return false;
#endif
}

void writeStandardError(const LogMessageHandler::Record& record)
{
    // Shared by all callers, so lines from different threads don't mix. Formatting happens before
    // the lock is taken, to keep the locked part short.
    static QMutex mutex;
    const QByteArray line = LogMessageHandler::formatLine(record).toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool writeJournal([[maybe_unused]] const LogMessageHandler::Record& record,
                  [[maybe_unused]] const QMessageLogContext& context)
{
#ifdef KESTRELINK_HAVE_JOURNAL
    const QByteArray message = record.message.toUtf8();
    const QByteArray subsystem = record.subsystem.toUtf8();
    const QByteArray category = record.category.toUtf8();
    // Qt leaves these pointers null when a build records no message context, and %s must not be
    // given a null pointer.
    const char* file = context.file ? context.file : "";
    const char* function = context.function ? context.function : "";
    // The text goes in as an argument, so a percent sign in a message stays literal. The null
    // pointer ends the argument list, and a negative result makes handle() use stderr.
    return sd_journal_send("MESSAGE=%s", message.constData(),
                           "PRIORITY=%d", record.priority,
                           "SYSLOG_IDENTIFIER=kestrelink",
                           "KESTRELINK_SUBSYSTEM=%s", subsystem.constData(),
                           "KESTRELINK_CATEGORY=%s", category.constData(),
                           "CODE_FILE=%s", file,
                           "CODE_LINE=%d", context.line,
                           "CODE_FUNC=%s", function,
                           nullptr) >= 0;
#else
    return false;
#endif
}

} // namespace

void LogMessageHandler::install()
{
    // Stored before the handler is installed, so the first message it receives already finds the
    // chosen sink.
    g_sink = journalReachable() ? Sink::journal : Sink::standardError;
    qInstallMessageHandler(&LogMessageHandler::handle);
}

LogMessageHandler::Sink LogMessageHandler::activeSink()
{
    return g_sink;
}

LogMessageHandler::Record LogMessageHandler::makeRecord(QtMsgType type, const char* categoryName,
                                                        const QString& message)
{
    Record record;
    record.message = message;
    switch (type) {
    case QtDebugMsg: record.priority = 7; break;
    case QtInfoMsg: record.priority = 6; break;
    case QtWarningMsg: record.priority = 4; break;
    case QtCriticalMsg: record.priority = 3; break;
    case QtFatalMsg: record.priority = 2; break;
    }
    const QString name = QString::fromUtf8(categoryName ? categoryName : "default");
    // Our loggers are named "<subsystem>.<category>"; anything else (Qt's own categories)
    // keeps its whole name as the category.
    const QString ownPrefix = QStringLiteral("com.kestrelink.");
    // For example, "com.kestrelink.core.ai" splits at its last dot into subsystem
    // "com.kestrelink.core" and category "ai", while "qt.qpa.xcb" stays whole with an empty
    // subsystem.
    const qsizetype split = name.lastIndexOf(QLatin1Char('.'));
    if (name.startsWith(ownPrefix) && split > 0) {
        record.subsystem = name.left(split);
        record.category = name.mid(split + 1);
    } else {
        record.category = name;
    }
    return record;
}

QString LogMessageHandler::formatLine(const Record& record)
{
    static const char* const levels[] = {"", "", "fatal", "error", "warning", "", "info", "debug"};
    // The table is indexed by priority: 4 gives "warning". The range check matters because a
    // caller can fill in a Record by hand.
    const char* level = record.priority >= 0 && record.priority < 8 ? levels[record.priority] : "";
    QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ');
    line += record.subsystem.isEmpty() ? record.category
                                       : record.subsystem + QLatin1Char('[') + record.category + QLatin1Char(']');
    line += QLatin1Char(' ') + QLatin1String(level) + QStringLiteral(": ") + record.message;
    return line;
}

void LogMessageHandler::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const Record record = makeRecord(type, context.category, message);
    if (g_sink == Sink::journal && writeJournal(record, context))
        return;
    writeStandardError(record);
}

} // namespace kestrelink::platform
