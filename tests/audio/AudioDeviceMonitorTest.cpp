/*
 * Runs the PulseAudio device monitor against real sound servers and checks the input name and
 * access states it reports. The first two tests use the server the environment points to, which
 * must offer a source "mic" described as "Microphone" and a sink "mic_sink"; they switch its
 * default source through pactl. The tests of lost and slow connections start a PrivateSoundServer,
 * so stopping or freezing it disturbs nobody else. Changes reach the monitor asynchronously, so
 * the tests wait for a state before they check the values that go with it.
 */
#include "app/ui/MicrophoneCheckContent.h"
#include "platform/audio/PulseAudioDeviceMonitor.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kestrelink;
using kestrelink::platform::PulseAudioDeviceMonitor;
using kestrelink::test::waitUntil;
using namespace std::chrono_literals;
using Access = platform::AudioDeviceMonitor::DeviceAccess;

namespace {

// Blocks until pactl has ended. A pactl that cannot start or crashes gives a negative code, so it
// counts as a failure too.
bool pactl(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("pactl"), arguments) == 0;
}

// The default source as the server itself reports it, so that a failure tells a server that
// never took the change from a monitor that never heard of it.
QString serverDefaultSource()
{
    QProcess process;
    process.start(QStringLiteral("pactl"), {QStringLiteral("get-default-source")});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A sound server of the test's own, which the test can stop and start again.
class PrivateSoundServer {
public:
    // The runtime folder must exist before start(), and is open to its owner alone, as an XDG
    // runtime directory has to be.
    explicit PrivateSoundServer(const QString& folder) : m_folder(folder)
    {
        QDir(folder).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~PrivateSoundServer() { stop(); }

    // The same before, during and after a run, so a monitor given this address can find the server
    // again after a restart.
    QString address() const { return QStringLiteral("unix:") + socket(); }

    bool start()
    {
        // Home and runtime folders point into the test's folder, and the session bus is out of
        // reach, so the server stays apart from the one the user or the rig runs.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime());
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -n no default script is loaded, so the server has just the modules named here. It
        // stays in the foreground, so the process id is the server's own and freeze() and stop()
        // hit the right process. The remapped source "Second" is its one input that is not a
        // sink's monitor, which is why the tests expect that name.
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                         QStringLiteral("--log-level=0"),
                         QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix socket=") + socket(),
                         QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=out"),
                         QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=in_sink"),
                         QStringLiteral("-L"), QStringLiteral("module-remap-source source_name=second master=in_sink.monitor "
                                                              "source_properties=device.description=Second")});
        // A started process does not listen yet; the socket file shows that it does. That holds
        // after a restart only because stop() removes the old file.
        return m_process.waitForStarted() && waitUntil([&] { return QFileInfo::exists(socket()); }, 30s);
    }

    // Does nothing when the server is not running, so the destructor may follow an explicit
    // stop().
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // A frozen server does not act on the termination request until it is continued, but a
        // kill ends it even then.
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
        QFile::remove(socket());
    }

    // A stopped server takes connections but answers nothing until it is continued.
    void freeze() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(m_process.processId()), SIGCONT); }

private:
    QString runtime() const { return QDir(m_folder).filePath(QStringLiteral("runtime")); }
    QString socket() const { return QDir(m_folder).filePath(QStringLiteral("native")); }

    QString m_folder;
    QProcess m_process;
};

} // namespace

TEST(AudioDeviceMonitorTest, TheRigsMicrophoneAndOutputAreAllowedFromTheFirstRead)
{
    // Nothing waits between construction and the checks: the constructor itself must have received
    // the server's first answer.
    PulseAudioDeviceMonitor monitor;
    EXPECT_EQ(monitor.defaultInputName(), QStringLiteral("Microphone"));
    EXPECT_EQ(monitor.microphoneAccess(), Access::allowed);
    EXPECT_EQ(monitor.systemAudioAccess(), Access::allowed);
}

TEST(AudioDeviceMonitorTest, AMonitorChosenAsDefaultSourceDeniesTheMicrophoneUntilARealInputReturns)
{
    PulseAudioDeviceMonitor monitor;
    int changes = 0;
    QObject::connect(&monitor, &platform::AudioDeviceMonitor::changed, [&] { ++changes; });
    // The default source belongs to the shared server, so it is put back even when an assertion
    // leaves the test early.
    const auto restore = qScopeGuard([] { pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}); });

    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic_sink.monitor")}));
    // pactl returning does not mean the monitor has heard of the change yet.
    ASSERT_TRUE(waitUntil([&] { return monitor.microphoneAccess() == Access::denied; }))
        << "the server's default source: " << serverDefaultSource().toStdString();
    EXPECT_GE(changes, 1);
    EXPECT_EQ(monitor.defaultInputName(), QString()) << "a monitor is no microphone to name";
    // The free function puts a general label in place of the empty name that the monitor's own
    // method returns.
    EXPECT_EQ(defaultInputName(monitor), QStringLiteral("System default microphone"));
    EXPECT_EQ(monitor.systemAudioAccess(), Access::allowed);

    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}));
    ASSERT_TRUE(waitUntil([&] { return monitor.microphoneAccess() == Access::allowed; }))
        << "the server's default source: " << serverDefaultSource().toStdString();
    EXPECT_EQ(monitor.defaultInputName(), QStringLiteral("Microphone"));
    EXPECT_EQ(defaultInputName(monitor), QStringLiteral("Microphone"));
}

TEST(AudioDeviceMonitorTest, WithoutAServerEverythingIsUndeterminedAtOnce)
{
    QElapsedTimer clock;
    clock.start();
    PulseAudioDeviceMonitor::Options options;
    options.server = QStringLiteral("unix:/nonexistent/kestrelink-pulse");
    // A refused connection is an answer: construction must not sit out the whole wait.
    options.firstAnswerTimeout = std::chrono::seconds(30);
    PulseAudioDeviceMonitor monitor(options);
    // Half of the 30 seconds allowed above, so a constructor that waits out its timeout fails
    // here, while a slow machine still passes.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(monitor.defaultInputName(), QString());
    EXPECT_EQ(monitor.microphoneAccess(), Access::undetermined);
    EXPECT_EQ(monitor.systemAudioAccess(), Access::undetermined);
}

TEST(AudioDeviceMonitorTest, AServerThatGoesAwayAndComesBackIsFollowed)
{
    QTemporaryDir folder;
    PrivateSoundServer server(folder.path());
    ASSERT_TRUE(server.start());
    PulseAudioDeviceMonitor::Options options;
    options.server = server.address();
    options.reconnectInterval = 100ms;
    PulseAudioDeviceMonitor monitor(options);
    ASSERT_TRUE(waitUntil([&] { return monitor.microphoneAccess() == Access::allowed; }, 30s));
    EXPECT_EQ(monitor.defaultInputName(), QStringLiteral("Second"));
    // Counting starts after the first connection, so the single change expected below is the loss
    // itself: three values fall back, yet one signal is sent, and failed reconnects up to that
    // check add none.
    int changes = 0;
    QObject::connect(&monitor, &platform::AudioDeviceMonitor::changed, [&] { ++changes; });

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return monitor.microphoneAccess() == Access::undetermined; }, 30s));
    EXPECT_EQ(monitor.systemAudioAccess(), Access::undetermined);
    EXPECT_EQ(monitor.defaultInputName(), QString());
    EXPECT_EQ(changes, 1);

    // Comes back under the same address, and the same monitor object has to find it without help.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return monitor.microphoneAccess() == Access::allowed; }, 30s));
    EXPECT_EQ(monitor.defaultInputName(), QStringLiteral("Second"));
    EXPECT_EQ(monitor.systemAudioAccess(), Access::allowed);
}

TEST(AudioDeviceMonitorTest, AMonitorThatDoesNotWaitHearsTheFirstAnswerThroughChanged)
{
    QTemporaryDir folder;
    PrivateSoundServer server(folder.path());
    ASSERT_TRUE(server.start());
    // Ready first, so the connection that follows is the one left hanging.
    {
        PulseAudioDeviceMonitor::Options ready;
        ready.server = server.address();
        ready.firstAnswerTimeout = 30s;
        // The temporary monitor is gone at the end of this statement, so no connection of its own
        // is left when the server is frozen.
        ASSERT_EQ(PulseAudioDeviceMonitor(ready).microphoneAccess(), Access::allowed);
    }
    server.freeze();
    // Declared after the server, so on an early exit it runs before the server's destructor, which
    // can then end the process by a normal termination.
    auto thaw = qScopeGuard([&] { server.thaw(); });
    PulseAudioDeviceMonitor::Options options;
    options.server = server.address();
    // No waiting at all: the constructor returns while the frozen server still owes its answer, so
    // the values below are undetermined.
    options.firstAnswerTimeout = 0ms;
    PulseAudioDeviceMonitor monitor(options);
    int changes = 0;
    QObject::connect(&monitor, &platform::AudioDeviceMonitor::changed, [&] { ++changes; });
    EXPECT_EQ(monitor.microphoneAccess(), Access::undetermined);
    EXPECT_EQ(monitor.systemAudioAccess(), Access::undetermined);
    EXPECT_EQ(monitor.defaultInputName(), QString());

    // The server is continued by hand on the next line, so the guard has nothing left to do.
    thaw.dismiss();
    server.thaw();
    ASSERT_TRUE(waitUntil([&] { return monitor.microphoneAccess() == Access::allowed; }, 30s));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(monitor.defaultInputName(), QStringLiteral("Second"));
    EXPECT_EQ(monitor.systemAudioAccess(), Access::allowed);
}
