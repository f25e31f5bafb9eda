/*
 * Carries SIGTERM, SIGINT and SIGHUP from a signal handler into the Qt event loop. The handler
 * writes the signal's number as one byte into a socket pair; the notifier at the other end wakes
 * readSignal, which emits it as terminationRequested. The pair and the earlier handlers are
 * process-wide, so one instance holds them at a time and its destructor puts them back.
 */
#include "platform/session/TerminationSignals.h"

#include "core/common/Logging.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrelink::platform {

namespace {

// The handler writes to [0] and the notifier reads from [1]; -1 means that no instance is
// watching. It sits at file scope because a signal handler receives nothing but the signal number.
int signalPipe[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};
struct sigaction previousHup {};

void forwardSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Only async-signal-safe calls here; a full pipe just drops a repeated signal.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (signalPipe[0] >= 0) {
        qCWarning(Logger::app(), "Termination signals are already watched");
        return;
    }
    // Non-blocking at both ends: the handler must not stall on a full buffer, and the loop in
    // readSignal ends when the buffer is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        qCWarning(Logger::app(), "Could not watch termination signals");
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    // The handlers go in last, once the socket they write to exists.
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previousTerm);
    sigaction(SIGINT, &action, &previousInt);
    // The terminal or the session that started the program went away.
    sigaction(SIGHUP, &action, &previousHup);
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    // The earlier handlers return before the sockets close, so no later signal is written to a
    // closed descriptor.
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGHUP, &previousHup, nullptr);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    while (::read(signalPipe[1], &byte, 1) == 1) {
        qCInfo(Logger::app(), "Termination signal %d received", int(byte));
        Q_EMIT terminationRequested(int(byte));
    }
}

} // namespace kestrelink::platform
