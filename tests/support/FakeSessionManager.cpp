/*
 * Acts as an X session manager inside the test process, using libSM and libICE on Qt's event loop.
 * The constructor opens the listening sockets and puts their local addresses in m_address; accept
 * adds a connection, and its notifier calls read, where ICE parses messages and runs the
 * Connection callbacks that note what the client said. A client that leaves is dropped but stays
 * in the list, so its record can still be examined. requestSave and endSession only send messages;
 * the replies arrive when the event loop runs.
 */
#include "tests/support/FakeSessionManager.h"

#include <QSet>
#include <QSocketNotifier>

#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kestrelink::test {

namespace {

// Every local client is welcome: the sockets are the test's own.
Bool acceptEveryHost(char*)
{
    return True;
}

// The manager's own connections, which break when a client goes: ICE's handler would end
// the process then, so the manager drops the client instead. Any other connection's break
// goes to the handler that was there before.
QSet<IceConn> managerConnections;
IceIOErrorHandler otherHandler = nullptr;

// The handler is one for the whole process, hence the set of own connections. Returning lets
// IceProcessMessages report the error to read, which drops the client.
void onIOError(IceConn connection)
{
    if (managerConnections.contains(connection))
        return;
    if (otherHandler)
        otherHandler(connection);
}

} // namespace

struct FakeSessionManager::Listeners {
    int count = 0;
    IceListenObj* objects = nullptr;
    std::vector<QSocketNotifier*> notifiers;

    ~Listeners()
    {
        // The notifiers watch the listening sockets, so they go before the sockets are freed. They
        // are also children of the manager, but members are destroyed before its QObject base, and
        // deleting a child takes it off the parent's list.
        for (QSocketNotifier* notifier : notifiers)
            delete notifier;
        if (objects)
            IceFreeListenObjs(count, objects);
    }
};

// One accepted client. The callbacks receive its address as their data, so it must not move: the
// manager's list holds it by pointer. sms stays null until newClient has run.
struct FakeSessionManager::Connection {
    FakeSessionManager* manager = nullptr;
    IceConn ice = nullptr;
    SmsConn sms = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    Client client;

    static Status registerClient(SmsConn sms, SmPointer data, char*)
    {
        auto* connection = static_cast<Connection*>(data);
        // Each registration gets a fresh ID; a previous ID the client names is ignored. The text
        // is allocated by libSM and freed here once sent.
        char* id = SmsGenerateClientID(sms);
        const Status replied = SmsRegisterClientReply(sms, id);
        std::free(id);
        connection->client.registered = replied != 0;
        return replied;
    }
    // Interaction is granted at once, without queueing clients one after another.
    static void interactRequest(SmsConn sms, SmPointer, int) { SmsInteract(sms); }
    static void interactDone(SmsConn, SmPointer, Bool) {}
    static void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
    // Phase two is likewise granted without waiting for the other clients to finish saving.
    static void saveYourselfPhase2Request(SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }
    // Counts finished saves whether or not the client reports success.
    static void saveYourselfDone(SmsConn, SmPointer data, Bool) { ++static_cast<Connection*>(data)->client.savesDone; }
    static void closeConnection(SmsConn, SmPointer data, int count, char** reasons)
    {
        SmFreeReasons(count, reasons);
        auto* connection = static_cast<Connection*>(data);
        // Only marked here, because ICE is still processing a message on this connection; read
        // drops it once IceProcessMessages has returned.
        connection->client.closed = true;
    }
    static void setProperties(SmsConn, SmPointer data, int count, SmProp** properties)
    {
        auto* connection = static_cast<Connection*>(data);
        for (int i = 0; i < count; ++i) {
            QList<QByteArray> values;
            // Values are raw bytes with a length, not terminated strings. Setting a name again
            // replaces its whole list, and the callback must free each property and then the
            // array.
            for (int v = 0; v < properties[i]->num_vals; ++v)
                values.append(QByteArray(static_cast<const char*>(properties[i]->vals[v].value), properties[i]->vals[v].length));
            connection->client.properties[QByteArray(properties[i]->name)] = values;
            SmFreeProperty(properties[i]);
        }
        std::free(properties);
    }
    static void deleteProperties(SmsConn, SmPointer data, int count, char** names)
    {
        auto* connection = static_cast<Connection*>(data);
        for (int i = 0; i < count; ++i) {
            connection->client.properties.erase(QByteArray(names[i]));
            std::free(names[i]);
        }
        std::free(names);
    }
    // Reports no properties, even when the client has stored some.
    static void getProperties(SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }

    static Status newClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**)
    {
        auto* manager = static_cast<FakeSessionManager*>(data);
        const IceConn ice = SmsGetIceConnection(sms);
        // Runs from IceProcessMessages inside read, so accept has already listed the connection.
        // The ICE handle is the only link between the new client and its entry; returning 0
        // refuses the client.
        const auto found = std::find_if(manager->m_connections.begin(), manager->m_connections.end(),
                                        [ice](const auto& connection) { return connection->ice == ice; });
        if (found == manager->m_connections.end())
            return 0;
        Connection* connection = found->get();
        connection->sms = sms;
        *callbacks = SmsCallbacks{};
        callbacks->register_client = {registerClient, connection};
        callbacks->interact_request = {interactRequest, connection};
        callbacks->interact_done = {interactDone, connection};
        callbacks->save_yourself_request = {saveYourselfRequest, connection};
        callbacks->save_yourself_phase2_request = {saveYourselfPhase2Request, connection};
        callbacks->save_yourself_done = {saveYourselfDone, connection};
        callbacks->close_connection = {closeConnection, connection};
        callbacks->set_properties = {setProperties, connection};
        callbacks->delete_properties = {deleteProperties, connection};
        callbacks->get_properties = {getProperties, connection};
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
            | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
            | SmsGetPropertiesProcMask;
        return 1;
    }
};

FakeSessionManager::FakeSessionManager() : m_listeners(std::make_unique<Listeners>())
{
    // Installed once per process, however many managers are made. A second installation would
    // store onIOError as its own predecessor, and it would then call itself without end.
    static const bool watching = [] {
        otherHandler = IceSetIOErrorHandler(onIOError);
        return true;
    }();
    Q_UNUSED(watching);
    std::array<char, 256> error{};
    // A failure here or in the next step leaves m_address empty. The manager passed as data comes
    // back to newClient.
    if (!SmsInitialize("kestrelink-test", "1.0", Connection::newClient, this, acceptEveryHost, int(error.size()),
                       error.data()))
        return;
    if (!IceListenForConnections(&m_listeners->count, &m_listeners->objects, int(error.size()), error.data()))
        return;
    QList<QByteArray> local;
    for (int i = 0; i < m_listeners->count; ++i) {
        // Lets clients in by host, so they need no authentication cookie.
        IceSetHostBasedAuthProc(m_listeners->objects[i], acceptEveryHost);
        char* id = IceGetListenConnectionString(m_listeners->objects[i]);
        const QByteArray address(id);
        std::free(id);
        // Only this computer's sockets are named to clients.
        if (!address.startsWith("local/") && !address.startsWith("unix/"))
            continue;
        local.append(address);
        auto* notifier =
            new QSocketNotifier(IceGetListenConnectionNumber(m_listeners->objects[i]), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, i] { accept(i); });
        m_listeners->notifiers.push_back(notifier);
    }
    // A comma-separated list of network IDs is the form clients expect in SESSION_MANAGER.
    m_address = local.join(',');
}

FakeSessionManager::~FakeSessionManager()
{
    for (const auto& connection : m_connections) {
        // The notifier goes first so that it cannot fire on a closed socket, then the session
        // layer, then the ICE connection beneath it. Dropped connections have all three null and
        // are skipped.
        connection->notifier.reset();
        if (connection->sms)
            SmsCleanUp(connection->sms);
        if (connection->ice) {
            // Without this, closing could wait for the client to agree.
            IceSetShutdownNegotiation(connection->ice, False);
            IceCloseConnection(connection->ice);
            managerConnections.remove(connection->ice);
        }
    }
}

void FakeSessionManager::accept(int listener)
{
    IceAcceptStatus status = IceAcceptFailure;
    const IceConn ice = IceAcceptConnection(m_listeners->objects[listener], &status);
    if (!ice || status != IceAcceptSuccess)
        return;
    auto connection = std::make_unique<Connection>();
    connection->manager = this;
    connection->ice = ice;
    managerConnections.insert(ice);
    Connection* raw = connection.get();
    connection->notifier = std::make_unique<QSocketNotifier>(IceConnectionNumber(ice), QSocketNotifier::Read);
    // The raw pointer stays valid because entries are kept until the manager is destroyed.
    connect(connection->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { read(raw); });
    m_connections.push_back(std::move(connection));
}

void FakeSessionManager::read(Connection* connection)
{
    if (!connection->ice)
        return;
    const IceProcessMessagesStatus status = IceProcessMessages(connection->ice, nullptr, nullptr);
    // Covers both ways of leaving: a broken connection shows in the status, an orderly goodbye in
    // the flag closeConnection set.
    if (status != IceProcessMessagesSuccess || connection->client.closed)
        drop(connection);
}

void FakeSessionManager::drop(Connection* connection)
{
    // Set here too, so a client that vanished without a goodbye also counts as closed. The handles
    // are nulled below to keep later saves and the destructor from using them again.
    connection->client.closed = true;
    connection->notifier.reset();
    if (connection->sms) {
        SmsCleanUp(connection->sms);
        connection->sms = nullptr;
    }
    if (connection->ice) {
        IceSetShutdownNegotiation(connection->ice, False);
        IceCloseConnection(connection->ice);
        managerConnections.remove(connection->ice);
    }
    connection->ice = nullptr;
}

QList<const FakeSessionManager::Client*> FakeSessionManager::clients() const
{
    // Includes clients that have left or never registered. The pointers hold until the manager is
    // destroyed.
    QList<const Client*> all;
    for (const auto& connection : m_connections)
        all.append(&connection->client);
    return all;
}

int FakeSessionManager::registeredClients() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const auto& connection) { return connection->client.registered && !connection->client.closed; }));
}

void FakeSessionManager::requestSave(bool logout)
{
    requestSave(logout, logout ? Save::data : Save::both);
}

void FakeSessionManager::requestSave(bool logout, Save what)
{
    // In the session protocol a global save commits the user's data, and a local one keeps the
    // state needed to restore the client. A logout through the one-argument form asks for data
    // only, so it arrives as SmSaveGlobal.
    const int type = what == Save::data ? SmSaveGlobal : what == Save::state ? SmSaveLocal : SmSaveBoth;
    for (const auto& connection : m_connections) {
        // Clients may interact with the user only when the save is part of a logout.
        if (connection->sms && connection->client.registered && !connection->client.closed)
            SmsSaveYourself(connection->sms, type, logout ? True : False,
                            logout ? SmInteractStyleAny : SmInteractStyleNone, False);
    }
}

void FakeSessionManager::endSession()
{
    for (const auto& connection : m_connections) {
        // Only asks the client to quit; it counts as closed once its goodbye or the broken
        // connection reaches read.
        if (connection->sms && connection->client.registered && !connection->client.closed)
            SmsDie(connection->sms);
    }
}

} // namespace kestrelink::test
