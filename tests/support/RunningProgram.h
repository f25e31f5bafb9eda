#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>

namespace kestrelink::test {

// The real program, started for a test with the test's own home folder and the accessibility
// bus on, so that the test can walk its widgets as an assistive tool would. Its output is
// kept for the test to read and passed on; dropping it ends the program.
class RunningProgram {
public:
    RunningProgram() = default;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }

    bool start(const QString& binary, const QString& home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { keep(m_process.readAll()); });
        m_process.start(binary, {});
        return m_process.waitForStarted(10000);
    }

    QProcess& process() { return m_process; }
    qint64 processId() const { return m_process.processId(); }
    // Everything the program wrote so far, its log included.
    QByteArray output()
    {
        keep(m_process.readAll());
        return m_output;
    }

private:
    // Also passed on to the test's own output, where a failing run is read.
    void keep(const QByteArray& data)
    {
        m_output += data;
        std::fwrite(data.constData(), 1, size_t(data.size()), stderr);
    }

    QProcess m_process;
    QByteArray m_output;
};

} // namespace kestrelink::test
