#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kestrelink {

// One program connected to the sound server, with what it records and plays right now.
struct AudioProcess {
    // Executable, application id and application name as the program's streams and client
    // report them; empty when it reported none.
    QStringList identities;
    // It records (an input stream that is not corked) or plays (an output stream that is not
    // corked).
    bool runningInput = false;
    bool runningOutput = false;
};

// The programs using audio, as the sound server lists them.
class AudioProcessSource {
public:
    virtual ~AudioProcessSource() = default;
    // None when the server did not answer in time.
    virtual std::optional<std::vector<AudioProcess>> audioProcesses() = 0;
};

// A top-level window of another program.
struct DesktopWindow {
    quint64 window = 0;
    // 0 when the window names no process.
    qint64 processId = 0;
    // The executable of its process and its window class (instance and class name).
    QStringList identities;
    // The name the desktop shows for the program; empty when it has none.
    QString applicationName;
};

// The windows of other programs, in the order the window manager lists them.
class DesktopWindowSource {
public:
    virtual ~DesktopWindowSource() = default;
    // Whether titles of other programs' windows can be read in this session at all.
    virtual bool canReadWindows() = 0;
    virtual std::vector<DesktopWindow> windows() = 0;
    // Empty when the window has none or has gone.
    virtual QString title(quint64 window) = 0;
};

} // namespace kestrelink
