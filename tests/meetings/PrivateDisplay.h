#pragma once

#include "tests/support/TestHelpers.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace kestrelink::test {

// An X server of the test's own, as a session's display, that the test ends as a session's
// end does. It picks a free display number itself.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("640x480x24")});
        if (!m_server.waitForStarted(30000))
            return;
        waitUntil([this] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~PrivateDisplay() { end(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const QString& name() const { return m_name; }
    qint64 processId() const { return m_server.processId(); }
    // Ends the server, as a display manager does at the session's end.
    void end()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), SIGTERM);
        if (!m_server.waitForFinished(30000))
            m_server.kill();
    }
    // A program's environment on this display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

private:
    QProcess m_server;
    QString m_name;
};

} // namespace kestrelink::test
