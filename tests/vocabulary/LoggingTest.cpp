/*
 * Checks that log output keeps user text out, that category names split into the right fields, and
 * that messages reach standard error when no journal is in use. Qt has one message handler for the
 * whole process, so the tests that replace it put another back before they end. The privacy test
 * collects lines through a capturing handler built on the production record and format functions,
 * so it inspects the text in its final form. The last test installs the real handler and redirects
 * the stderr stream to a file, which it reads back after restoring the stream.
 */
#include "core/assistant/QuickAction.h"
#include "core/common/Logging.h"
#include "core/language/SerbianScript.h"
#include "platform/logging/LogMessageHandler.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

using namespace kestrelink;
using platform::LogMessageHandler;

namespace {

// Collects every message the process logs while it is installed.
class CapturingHandler {
public:
    // The lines are static and outlive an instance, so they are emptied before capture starts.
    // Because that state is shared, only one instance should exist at a time.
    CapturingHandler() { s_lines.clear(); m_previous = qInstallMessageHandler(&CapturingHandler::capture); }
    // Puts back the handler that was active before, so later tests log as they did.
    ~CapturingHandler() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    // Qt takes a plain function pointer as handler, so this has to be static, and so does the data
    // it writes. Messages are not passed on to the previous handler.
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // The record is built before the lock is taken, which keeps the lock to formatting and
        // appending.
        const auto record = LogMessageHandler::makeRecord(type, context.category, message);
        QMutexLocker lock(&s_mutex);
        s_lines.append(LogMessageHandler::formatLine(record));
    }
    // Qt calls the handler on whichever thread logs, so appends and reads of the list share this
    // lock.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST(LogPrivacyTest, UserTextNeverReachesTheLog)
{
    const QString marker = QStringLiteral("MARKER-7f3a-Љубав");
    CapturingHandler handler;

    // The Serbian conversion logs its decisions with the text at hand.
    convertSerbianScript(marker, SerbianScript::latin, DictationLanguage::serbian);
    convertSerbianScript(QStringLiteral("Hello ") + marker, SerbianScript::latin, DictationLanguage::automatic);
    // The first 11 characters are "MARKER-7f3a", which drops the Cyrillic word. No Serbian letter
    // is left to let the text through, so the decision falls to language detection.
    convertSerbianScript(QStringLiteral("Plain words ") + marker.left(11), SerbianScript::cyrillic,
                         DictationLanguage::automatic);

    // A stored list whose second action carries the marker in every field and lacks its colour:
    // the reason for the failure is logged the way the settings log it.
    const QJsonObject good = *QuickAction::defaults().first().toJson();
    QJsonObject bad{{QStringLiteral("id"), marker},
                    {QStringLiteral("name"), marker},
                    {QStringLiteral("icon"), marker},
                    {QStringLiteral("prompt"), marker}};
    // The first candidate has the marker in each field; the second is a valid action with only its
    // name changed and its colour removed, so the missing colour is its one defect.
    for (QJsonObject candidate : {bad, [&] { QJsonObject o = good; o[QStringLiteral("name")] = marker; o.remove(QStringLiteral("buttonColor")); return o; }()}) {
        const auto result = QuickAction::listFromJson(QJsonArray{good, candidate});
        // One unreadable entry fails the whole list. This must be an assertion that stops the
        // test, since error() on the next line needs a failed result.
        ASSERT_FALSE(result.has_value());
        qCWarning(Logger::settings) << "Stored quick actions unreadable:" << result.error().description();
    }
    qCInfo(Logger::ai) << "Request of" << marker.size() << "characters:" << privateArg(marker);

    const QStringList lines = handler.lines();
    // Guards against passing on an empty log. The loop's two warnings and the request line make
    // three, so at least one more line has to come from the calls above.
    ASSERT_GE(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    // Shows that the marker was replaced by a placeholder; the length beside it is logged in the
    // open.
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("<private>")));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("MARKER"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Љубав"))) << line.toStdString();
    }
}

TEST(LogMessageHandlerTest, SplitsSubsystemAndCategory)
{
    // The application prefix counts only as a whole dotted part: "com.kestrelink.appgroup" splits
    // after "com.kestrelink", not after "app". Foreign categories stay whole with an empty
    // subsystem, and a null category becomes "default". Priorities follow syslog, where a lower
    // number is more severe: critical is 3 and debug 7.
    const struct {
        const char* category;
        QtMsgType type;
        const char* subsystem;
        const char* expectedCategory;
        int priority;
    } cases[] = {
        {"com.kestrelink.app.AI", QtDebugMsg, "com.kestrelink.app", "AI", 7},
        {"com.kestrelink.app.LivePreview", QtInfoMsg, "com.kestrelink.app", "LivePreview", 6},
        {"com.kestrelink.appgroup", QtWarningMsg, "com.kestrelink", "appgroup", 4},
        {"qt.network.ssl", QtCriticalMsg, "", "qt.network.ssl", 3},
        {"default", QtWarningMsg, "", "default", 4},
        {nullptr, QtInfoMsg, "", "default", 6},
    };
    for (const auto& c : cases) {
        const auto record = LogMessageHandler::makeRecord(c.type, c.category, QStringLiteral("m"));
        EXPECT_EQ(record.subsystem, QString::fromUtf8(c.subsystem)) << (c.category ? c.category : "null");
        EXPECT_EQ(record.category, QString::fromUtf8(c.expectedCategory));
        EXPECT_EQ(record.priority, c.priority);
    }
    // Ties the table to the real loggers, whose names must keep the form that the split expects.
    EXPECT_EQ(QString::fromUtf8(Logger::appGroup().categoryName()), QStringLiteral("com.kestrelink.appgroup"));
    EXPECT_EQ(QString::fromUtf8(Logger::livePreview().categoryName()), QStringLiteral("com.kestrelink.app.LivePreview"));
}

TEST(LogMessageHandlerTest, WritesToStandardErrorWithoutAJournal)
{
    LogMessageHandler::install();
    if (LogMessageHandler::activeSink() == LogMessageHandler::Sink::journal) {
        // GTEST_SKIP returns from the test at once, so the default handler has to be restored
        // first.
        qInstallMessageHandler(nullptr);
        GTEST_SKIP() << "a journal is reachable here; its lines are not readable from the test";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stderr.log"));
    // Empties the buffer before the switch, so that earlier output does not land in the file.
    std::fflush(stderr);
    // freopen closes the original stream, so a duplicate of its descriptor is needed to bring it
    // back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_TRUE(std::freopen(path.toLocal8Bit().constData(), "w", stderr));
    qCWarning(Logger::keychain) << "Saving the key failed with status" << -25300;
    QThread worker;
    // Without a context object the lambda runs directly in the thread that emits the signal, so
    // this message is logged from the worker.
    QObject::connect(&worker, &QThread::started, [] { qCInfo(Logger::hotkey) << "Hotkey registered from a worker"; });
    worker.start();
    // Quitting straight away loses nothing: started is emitted before the event loop is entered.
    // wait() then makes sure the line is written before the file is read.
    worker.quit();
    worker.wait();
    // Pushes buffered lines into the file while the descriptor still points there.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qInstallMessageHandler(nullptr);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // The expected form is subsystem, category in brackets, level, then the message, with the
    // space before the number added by Qt's debug stream.
    EXPECT_TRUE(written.contains(QStringLiteral("com.kestrelink.app[Keychain] warning: Saving the key failed with status -25300")))
        << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("com.kestrelink.app[Hotkey] info: Hotkey registered from a worker")))
        << written.toStdString();
}
