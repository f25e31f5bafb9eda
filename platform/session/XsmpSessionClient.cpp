#include "platform/session/XsmpSessionClient.h"

#include "core/common/Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrelink::platform {

namespace {

constexpr char kVariable[] = "SESSION_MANAGER";

// ICE's own handler ends the process when the session manager's connection breaks; here it
// only breaks the connection, which the client then closes.
void ignoreIOError(IceConn) {}

void prepareIce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        IceInitThreads();
        IceSetIOErrorHandler(ignoreIOError);
    });
}

void setProperty(SmcConn connection, const char* name, const char* type, std::vector<QByteArray> values)
{
    std::vector<SmPropValue> propertyValues;
    for (QByteArray& value : values)
        propertyValues.push_back(SmPropValue{int(value.size()), value.data()});
    SmProp property{const_cast<char*>(name), const_cast<char*>(type), int(propertyValues.size()), propertyValues.data()};
    SmProp* properties[] = {&property};
    SmcSetProperties(connection, 1, properties);
}

// What every client tells its session manager. The program starts from its autostart entry
// when the user wants it at login, so a restored session does not start it a second time.
void describeProgram(SmcConn connection)
{
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    setProperty(connection, SmProgram, SmARRAY8, {program});
    setProperty(connection, SmRestartCommand, SmLISTofARRAY8, {program});
    setProperty(connection, SmCloneCommand, SmLISTofARRAY8, {program});
    if (const passwd* user = ::getpwuid(::geteuid()))
        setProperty(connection, SmUserID, SmARRAY8, {QByteArray(user->pw_name)});
    char never = SmRestartNever;
    std::vector<SmPropValue> hint{SmPropValue{1, &never}};
    SmProp property{const_cast<char*>(SmRestartStyleHint), const_cast<char*>(SmCARD8), 1, hint.data()};
    SmProp* properties[] = {&property};
    SmcSetProperties(connection, 1, properties);
}

} // namespace

struct XsmpSessionClient::Connection {
    SmcConn smc = nullptr;
    QString failure;
    // Set once the connection is handed to the interface thread.
    XsmpSessionClient* owner = nullptr;
    // Counts save requests; only the latest one's answer is sent, once.
    quint64 saves = 0;
    bool answered = true;

    static void saveYourself(SmcConn smc, SmPointer data, int saveType, Bool shutdown, int, Bool)
    {
        auto* connection = static_cast<Connection*>(data);
        XsmpSessionClient* owner = connection->owner;
        // A save of the session's state alone asks nothing of a program that restores none;
        // a logout, whatever it asks to save, ends the session after it.
        if ((saveType == SmSaveLocal && !shutdown) || !owner || !owner->m_handlers.save) {
            SmcSaveYourselfDone(smc, True);
            return;
        }
        const quint64 save = ++connection->saves;
        connection->answered = false;
        qCInfo(Logger::app(), "The session manager asks to save logout=%d type=%d", int(shutdown), saveType);
        std::weak_ptr<Connection> weak = owner->m_connection;
        owner->m_handlers.save(shutdown != False, [weak, save] {
            const std::shared_ptr<Connection> current = weak.lock();
            if (!current || !current->smc || current->saves != save || current->answered)
                return;
            current->answered = true;
            SmcSaveYourselfDone(current->smc, True);
        });
    }
    static void die(SmcConn, SmPointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        qCInfo(Logger::app(), "The session manager ends the session");
        if (connection->owner && connection->owner->m_handlers.end)
            connection->owner->m_handlers.end();
    }
    static void saveComplete(SmcConn, SmPointer) {}
    static void shutdownCancelled(SmcConn, SmPointer)
    {
        qCInfo(Logger::app(), "The logout was cancelled");
    }
};

XsmpSessionClient::XsmpSessionClient(const QByteArray& address, Handlers handlers, QObject* parent)
    : QObject(parent), m_handlers(std::move(handlers))
{
    if (address.isEmpty())
        return;
    prepareIce();
    auto connection = std::make_shared<Connection>();
    QPointer<XsmpSessionClient> self(this);
    // A thread of its own, left to itself: a session manager that accepts the connection and
    // never answers must hold up neither a worker the program shares nor its exit.
    std::thread([connection, address, self] {
        SmcCallbacks callbacks{};
        callbacks.save_yourself = {Connection::saveYourself, connection.get()};
        callbacks.die = {Connection::die, connection.get()};
        callbacks.save_complete = {Connection::saveComplete, connection.get()};
        callbacks.shutdown_cancelled = {Connection::shutdownCancelled, connection.get()};
        QByteArray networkIds = address;
        char* clientId = nullptr;
        std::array<char, 256> error{};
        connection->smc = SmcOpenConnection(networkIds.data(), connection.get(), SmProtoMajor, SmProtoMinor,
                                            SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask
                                                | SmcShutdownCancelledProcMask,
                                            &callbacks, nullptr, &clientId, int(error.size()), error.data());
        ::free(clientId);
        if (connection->smc)
            describeProgram(connection->smc);
        else
            connection->failure = QString::fromLocal8Bit(error.data());
        // The application outlives every client, so it carries the connection home.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [connection, self] {
                if (self) {
                    self->opened(connection);
                } else if (connection->smc) {
                    SmcCloseConnection(connection->smc, 0, nullptr);
                    connection->smc = nullptr;
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

XsmpSessionClient::~XsmpSessionClient()
{
    close();
}

QByteArray XsmpSessionClient::hideFromToolkit()
{
    const QByteArray address = qgetenv(kVariable);
    qunsetenv(kVariable);
    return address;
}

void XsmpSessionClient::giveBack(const QByteArray& address)
{
    if (!address.isEmpty())
        qputenv(kVariable, address);
}

bool XsmpSessionClient::isConnected() const
{
    return m_connection && m_connection->smc;
}

void XsmpSessionClient::opened(std::shared_ptr<Connection> connection)
{
    if (!connection->smc) {
        qCWarning(Logger::app()) << "No session manager connection reason=" << connection->failure;
        Q_EMIT connected(false);
        return;
    }
    m_connection = std::move(connection);
    m_connection->owner = this;
    m_notifier = new QSocketNotifier(IceConnectionNumber(SmcGetIceConnection(m_connection->smc)), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XsmpSessionClient::readMessages);
    qCInfo(Logger::app(), "Registered with the session manager");
    Q_EMIT connected(true);
}

void XsmpSessionClient::readMessages()
{
    if (!isConnected())
        return;
    const IceProcessMessagesStatus status = IceProcessMessages(SmcGetIceConnection(m_connection->smc), nullptr, nullptr);
    if (status != IceProcessMessagesSuccess) {
        qCWarning(Logger::app(), "The session manager's connection ended");
        close();
    }
}

void XsmpSessionClient::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_connection && m_connection->smc) {
        SmcCloseConnection(m_connection->smc, 0, nullptr);
        m_connection->smc = nullptr;
        m_connection->owner = nullptr;
    }
}

} // namespace kestrelink::platform
