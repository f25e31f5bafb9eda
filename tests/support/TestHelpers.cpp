#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace kestrelink::test {

namespace {

void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A thread the machine held up may find its deadline gone before it ran the loop even once.
// These passes come after the deadline, so that whatever was due by then (a timer shorter
// than the wait, the events it posts, the events they post in turn) has been handled, however
// little of the wait the thread was given.
void catchUpAfterDeadline(const std::function<bool()>& condition)
{
    constexpr int passes = 10;
    for (int pass = 0; pass < passes && !condition(); ++pass)
        processPendingEvents();
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            catchUpAfterDeadline(condition);
            return condition();
        }
        processPendingEvents();
        QThread::msleep(1);
    }
    return true;
}

void spinEventLoop(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

namespace {
const char* const kXdgVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                     "XDG_STATE_HOME"};
}

TempXdg::TempXdg()
{
    for (const char* name : kXdgVariables) {
        const QByteArray key(name);
        m_saved[key] = qEnvironmentVariableIsSet(name)
            ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
    QDir root(m_dir.path());
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}};
    for (const auto& [variable, folder] : folders) {
        root.mkpath(QString::fromLatin1(folder));
        qputenv(variable, root.filePath(QString::fromLatin1(folder)).toLocal8Bit());
    }
}

TempXdg::~TempXdg()
{
    for (const auto& [key, value] : m_saved) {
        if (value)
            qputenv(key.constData(), *value);
        else
            qunsetenv(key.constData());
    }
}

QString TempXdg::configHome() const { return QDir(root()).filePath(QStringLiteral("config")); }
QString TempXdg::dataHome() const { return QDir(root()).filePath(QStringLiteral("data")); }
QString TempXdg::cacheHome() const { return QDir(root()).filePath(QStringLiteral("cache")); }

QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("KESTRELINK_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(KESTRELINK_SOURCE_DIR_FALLBACK)
                                     : fromEnvironment;
}

} // namespace kestrelink::test
