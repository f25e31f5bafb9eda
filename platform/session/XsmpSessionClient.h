#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestrelink::platform {

// The program's client of the X11 session manager (XSMP), where the session has one: it
// hears a logout announced, a save of the session that is no logout, and the session's end.
// Qt's own client tells its program the first two alike (`commitDataRequest` carries no word
// of a logout), so the program registers itself instead: the toolkit must not find the session
// manager when the application is made (`hideFromToolkit`).
//
// The connection is opened on a thread of its own, since the session manager answers in its
// own time; everything after that happens on the interface thread. A session manager that goes away
// closes the connection and nothing else; the program goes on.
class XsmpSessionClient : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // Save what would be lost. `logout`: the session ends after this unless the user
        // cancels the logout; otherwise the session is being saved and goes on. `done` tells the
        // session manager that the program is ready; it is called once, now or later.
        std::function<void(bool logout, std::function<void()> done)> save;
        // The session ends: the program quits.
        std::function<void()> end;
    };

    // Connects to the session manager at `address` (the value of $SESSION_MANAGER); none when
    // it is empty.
    XsmpSessionClient(const QByteArray& address, Handlers handlers, QObject* parent = nullptr);
    ~XsmpSessionClient() override;

    // Takes $SESSION_MANAGER out of the environment before the application is made, so that
    // the toolkit does not register the process a second time, and returns it; `giveBack`
    // puts it back once the application exists, for the programs this one starts.
    static QByteArray hideFromToolkit();
    static void giveBack(const QByteArray& address);

    bool isConnected() const;

Q_SIGNALS:
    // The connection was opened (true) or could not be (false).
    void connected(bool opened);

private:
    struct Connection;
    void opened(std::shared_ptr<Connection> connection);
    void readMessages();
    void close();

    Handlers m_handlers;
    std::shared_ptr<Connection> m_connection;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrelink::platform
