#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

namespace kestrelink::test {

using namespace std::chrono_literals;

// Runs the event loop until `condition` holds or `timeout` passes; true when it held. The
// timeout is only the bound of a failing wait: generous, since a busy machine is slow.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop for `duration` (for checks that something does NOT happen), and after it
// handles what was due by its end, however little of it a busy machine gave this thread.
void spinEventLoop(std::chrono::milliseconds duration);

// Points the XDG base directories at fresh temporary folders for its lifetime, so that
// settings, library and autostart files of a test never touch the user's own.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();
    TempXdg(const TempXdg&) = delete;
    TempXdg& operator=(const TempXdg&) = delete;

    QString root() const { return m_dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// A fixture with its own XDG folders.
class XdgTest : public ::testing::Test {
protected:
    TempXdg xdg;
};

// The source tree, for fixtures kept next to the tests.
QString sourceDir();

} // namespace kestrelink::test
