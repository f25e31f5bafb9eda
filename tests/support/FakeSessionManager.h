#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <map>
#include <memory>

namespace kestrelink::test {

// An X11 session manager (XSMP over ICE) on local sockets of the test's own, in the test's
// event loop: a program finds it through $SESSION_MANAGER set to `address()`. It accepts every
// local client without a cookie, hands out client ids, and keeps what its clients say.
class FakeSessionManager : public QObject {
    Q_OBJECT
public:
    struct Client {
        bool registered = false;
        // The properties the client set, by name: their values, each as bytes.
        std::map<QByteArray, QList<QByteArray>> properties;
        int savesDone = 0;
        bool closed = false;
    };

    FakeSessionManager();
    ~FakeSessionManager() override;

    bool isValid() const { return !m_address.isEmpty(); }
    // The value of $SESSION_MANAGER for its clients.
    const QByteArray& address() const { return m_address; }
    // Every client that connected, in order.
    QList<const Client*> clients() const;
    int registeredClients() const;

    // What a save asks the clients to save: the user's data, the session's state alone, or both.
    enum class Save { data, state, both };
    // Asks every registered client to save: before a logout (the session ends after it), or a
    // save of the session that is no logout; a logout asks for the data, a save for both.
    void requestSave(bool logout);
    void requestSave(bool logout, Save what);
    // Ends the session for every registered client.
    void endSession();

private:
    struct Connection;
    void accept(int listener);
    void read(Connection* connection);
    void drop(Connection* connection);

    QByteArray m_address;
    std::vector<std::unique_ptr<Connection>> m_connections;
    struct Listeners;
    std::unique_ptr<Listeners> m_listeners;
};

} // namespace kestrelink::test
