#pragma once

// The built program itself (its own main) on a home folder of the test's own, recording a
// meeting as a person starts one: a second launch asks it to open its library, and "Record a
// meeting" then "Start recording" are pressed where the accessibility bus says they are. For
// the tests and benchmarks that end the program while it records.
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryStore.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/AtspiTree.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atspi/atspi.h>

#include <cstdio>
#include <optional>

namespace kestrelink::test {

class MeetingProgram {
public:
    // `home`: the folder whose XDG folders the test's process uses (TempXdg); the program's
    // $HOME. `environment`: the program's own (its display, its session manager).
    MeetingProgram(const QString& binary, const QString& home, QProcessEnvironment environment)
        : m_binary(binary), m_environment(std::move(environment))
    {
        UserDefaults(QStringLiteral("com.kestrelink.app")).set(QStringLiteral("hasCompletedOnboarding"), true);
        m_environment.insert(QStringLiteral("HOME"), home);
        m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(m_environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { keep(m_process.readAll()); });
    }
    ~MeetingProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    MeetingProgram(const MeetingProgram&) = delete;
    MeetingProgram& operator=(const MeetingProgram&) = delete;

    QProcess& process() { return m_process; }
    qint64 processId() const { return m_process.processId(); }
    QByteArray output()
    {
        keep(m_process.readAll());
        return m_output;
    }
    // Whether the program's output, its log included, goes on to the test's own output, where
    // a failing run is read.
    bool echo = true;

    // Starts the program and opens its library; true once the window shows "Record a
    // meeting". Says what failed otherwise.
    bool openLibrary(QString* failure)
    {
        m_process.start(m_binary, {});
        if (!m_process.waitForStarted(30000))
            return fail(failure, "the program did not start");
        if (!waitUntil([&] { return output().contains("Library loaded"); }, std::chrono::seconds(60)))
            return fail(failure, "the program never loaded its library");
        // A second launch hands over to the running program, which opens its library.
        QProcess second;
        second.setProcessEnvironment(m_environment);
        second.start(m_binary, {});
        if (!second.waitForFinished(30000) || second.exitCode() != 0)
            return fail(failure, "the second launch did not hand over");
        if (!waitUntil([&] { return bool(findShowing(processId(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Record a meeting"))); },
                       std::chrono::seconds(30)))
            return fail(failure, "the library never showed \"Record a meeting\"");
        return true;
    }

    // The same, then starts a meeting with system audio; true once its entry is listed as
    // recording and both of its files exist.
    bool startMeeting(QString* failure)
    {
        if (!openLibrary(failure))
            return false;
        const auto press = [&](const QString& name) {
            Node button;
            if (!waitUntil([&] { return bool(button = findShowing(processId(), ATSPI_ROLE_PUSH_BUTTON, name)); },
                           std::chrono::seconds(30)))
                return false;
            return button.press();
        };
        if (!press(QStringLiteral("Record a meeting")))
            return fail(failure, "no \"Record a meeting\" to press");
        if (!press(QStringLiteral("Start recording")))
            return fail(failure, "no \"Start recording\" to press");
        if (!waitUntil([&] { return recordingEntry() && filesExist(); }, std::chrono::seconds(30)))
            return fail(failure, "the meeting never recorded both tracks");
        return true;
    }

    // Types `text` at the end of the title of the meeting the library window shows (the
    // newest entry is shown at first), as a person does; true once the field holds it. The
    // title reaches the index after a pause in the typing, or at once when something asks.
    bool typeIntoTitle(const QString& text, QString* failure)
    {
        Node field;
        if (!waitUntil([&] { return bool(field = findShowing(processId(), ATSPI_ROLE_INVALID, QStringLiteral("Meeting title"))); },
                       std::chrono::seconds(30)))
            return fail(failure, "no \"Meeting title\" shows");
        const QString before = textOf(field);
        const QByteArray window = visibleWindowsOf(processId()).value(0);
        if (window.isEmpty() || !xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}))
            return fail(failure, "the library window could not be activated");
        if (!field.grabFocus()
            || !waitUntil([&] { return field.hasState(ATSPI_STATE_FOCUSED); }, std::chrono::seconds(10)))
            return fail(failure, "the title never took the focus");
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("End")})
            || !xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}))
            return fail(failure, "xdotool could not type");
        if (!waitUntil([&] { return textOf(field) == before + text; }, std::chrono::seconds(10)))
            return fail(failure, "the title never showed what was typed");
        return true;
    }

    // The one meeting of the library as its index says, if it lists one.
    std::optional<LibraryEntry> meeting() const
    {
        QFile index(QDir(LibraryStore::defaultDirectory()).filePath(QStringLiteral("library.json")));
        if (!index.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto entries = LibraryEntry::listFromJson(index.readAll());
        if (!entries)
            return std::nullopt;
        for (const LibraryEntry& entry : *entries) {
            if (entry.kind == LibraryEntry::Kind::meeting)
                return entry;
        }
        return std::nullopt;
    }
    QString folderOf(const LibraryEntry& entry) const
    {
        return QDir(LibraryStore::defaultDirectory()).filePath(entry.id.toString(QUuid::WithoutBraces).toUpper());
    }

private:
    static QString textOf(const Node& node)
    {
        AtspiText* text = atspi_accessible_get_text_iface(node.object);
        if (!text)
            return {};
        gchar* chars = atspi_text_get_text(text, 0, -1, nullptr);
        const QString result = QString::fromUtf8(chars ? chars : "");
        g_free(chars);
        g_object_unref(text);
        return result;
    }
    bool fail(QString* failure, const char* what)
    {
        *failure = QString::fromLatin1(what) + QStringLiteral("\n") + QString::fromLocal8Bit(output());
        return false;
    }
    void keep(const QByteArray& data)
    {
        m_output += data;
        if (echo)
            std::fwrite(data.constData(), 1, size_t(data.size()), stderr);
    }
    bool recordingEntry() const
    {
        const std::optional<LibraryEntry> entry = meeting();
        return entry && entry->status == LibraryEntry::Status::recording;
    }
    bool filesExist() const
    {
        const std::optional<LibraryEntry> entry = meeting();
        const QDir folder(entry ? folderOf(*entry) : QString());
        return entry && QFileInfo::exists(folder.filePath(QStringLiteral("microphone.m4a")))
            && QFileInfo::exists(folder.filePath(QStringLiteral("system.caf")));
    }

    QString m_binary;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace kestrelink::test
