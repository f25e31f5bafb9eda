#include "platform/clipboard/X11Clipboard.h"

#include "core/common/Logging.h"
#include "platform/frontapp/EwmhWindowInfo.h"
#include "platform/frontapp/X11ErrorTrap.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>

#include <poll.h>

namespace kestrelink::platform {

namespace {

// Targets that describe the selection protocol itself rather than content.
const QSet<QString>& protocolTargets()
{
    static const QSet<QString> names{
        QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
        QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY"),
        QStringLiteral("_QT_SELECTION"), QStringLiteral("LENGTH")};
    return names;
}

// How long a read waits for the owner of a selection: `silence` for each answer or piece, and
// `total` for the whole read, however steadily the pieces come. `ranOut` records that a wait
// ended without its answer; `stop`, set from another thread, ends every wait at once.
struct TransferBudget {
    std::chrono::milliseconds silence;
    QDeadlineTimer total{QDeadlineTimer::Forever};
    const std::atomic<bool>* stop = nullptr;
    bool ranOut = false;

    QDeadlineTimer nextStep() const
    {
        const QDeadlineTimer step(silence);
        return total < step ? total : step;
    }
};

bool waitForEvent(Display* display, Window window, int type, XEvent* event,
                  const QDeadlineTimer& deadline, const std::atomic<bool>* stop = nullptr)
{
    for (;;) {
        if (XCheckTypedWindowEvent(display, window, type, event))
            return true;
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0 || (stop && *stop))
            return false;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, int(qMin<qint64>(remaining < 0 ? 50 : remaining, 50)));
        XPending(display);
    }
}

// Asks the owner of `selection` for `target`, delivered to a property of `window`, and waits for
// it: large content arrives in pieces, and the wait ends when the owner falls silent for the
// budget's silence or the budget's total has passed.
std::optional<QByteArray> convertSelection(Display* display, Window window, Atom selection,
                                           Atom target, TransferBudget& budget)
{
    const Atom property = XInternAtom(display, "KESTRELINK_TRANSFER", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    QDeadlineTimer deadline = budget.nextStep();
    XEvent event;
    if (!waitForEvent(display, window, SelectionNotify, &event, deadline, budget.stop)) {
        budget.ranOut = true;
        return std::nullopt;
    }
    if (event.xselection.property == None)
        return std::nullopt;

    auto readAndDelete = [&](Atom* type) -> std::optional<QByteArray> {
        X11ErrorTrap trap(display);
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, window, property, 0, 1 << 24, True,
                                              AnyPropertyType, type, &format, &items,
                                              &remaining, &data);
        if (trap.hadError() || status != Success) {
            if (data)
                XFree(data);
            return std::nullopt;
        }
        QByteArray bytes;
        if (data) {
            // 32-bit items arrive as longs; hand them on as the 32-bit values they are.
            if (format == 32) {
                for (unsigned long i = 0; i < items; ++i) {
                    const quint32 value = quint32(reinterpret_cast<unsigned long*>(data)[i]);
                    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
                }
            } else {
                bytes = QByteArray(reinterpret_cast<const char*>(data),
                                   qsizetype(items * unsigned(format / 8)));
            }
            XFree(data);
        }
        return bytes;
    };

    // Property events from before the answer (the owner setting the property) must not be
    // taken for the pieces that follow.
    XEvent stale;
    while (XCheckTypedWindowEvent(display, window, PropertyNotify, &stale)) {
    }
    Atom type = None;
    auto first = readAndDelete(&type);
    if (!first || type != incr)
        return first;
    // Large content comes in pieces: each deletion of the property asks for the next one,
    // and an empty piece ends the transfer.
    QByteArray whole;
    for (;;) {
        deadline = budget.nextStep();
        XEvent propertyEvent;
        bool gotPiece = false;
        while (waitForEvent(display, window, PropertyNotify, &propertyEvent, deadline, budget.stop)) {
            if (propertyEvent.xproperty.atom == property
                && propertyEvent.xproperty.state == PropertyNewValue) {
                gotPiece = true;
                break;
            }
        }
        if (!gotPiece) {
            budget.ranOut = true;
            return std::nullopt;
        }
        auto piece = readAndDelete(&type);
        if (!piece)
            return std::nullopt;
        if (type == None)
            continue;
        if (piece->isEmpty())
            return whole;
        whole.append(*piece);
    }
}

// The content targets the owner of `selection` offers, without the protocol's own.
QStringList selectionTargets(Display* display, Window window, Atom selection, TransferBudget& budget)
{
    QStringList names;
    if (XGetSelectionOwner(display, selection) == None)
        return names;
    const auto data = convertSelection(display, window, selection,
                                       XInternAtom(display, "TARGETS", False), budget);
    if (!data)
        return names;
    const auto* atoms = reinterpret_cast<const quint32*>(data->constData());
    const qsizetype count = data->size() / qsizetype(sizeof(quint32));
    for (qsizetype i = 0; i < count; ++i) {
        if (atoms[i] == None)
            continue;
        X11ErrorTrap trap(display);
        char* name = XGetAtomName(display, atoms[i]);
        const bool failed = trap.hadError();
        if (name && !failed) {
            const QString target = QString::fromLatin1(name);
            if (!protocolTargets().contains(target) && !names.contains(target))
                names.append(target);
        }
        if (name)
            XFree(name);
    }
    return names;
}

// The text of `selection`, in the first text target its owner offers. An owner that left one
// question unanswered is not asked again.
std::optional<QString> selectionTextOn(Display* display, Window window, Atom selection,
                                       TransferBudget& budget)
{
    if (XGetSelectionOwner(display, selection) == None)
        return std::nullopt;
    const QStringList offered = selectionTargets(display, window, selection, budget);
    struct Choice {
        const char* target;
        bool utf8;
    };
    const Choice choices[] = {{"UTF8_STRING", true}, {"text/plain;charset=utf-8", true},
                              {"STRING", false}, {"text/plain", true}, {"TEXT", false}};
    for (const Choice& choice : choices) {
        if (budget.ranOut)
            break;
        if (!offered.contains(QLatin1String(choice.target)))
            continue;
        const auto bytes = convertSelection(display, window, selection, XInternAtom(display, choice.target, False), budget);
        if (!bytes)
            continue;
        return choice.utf8 ? QString::fromUtf8(*bytes) : QString::fromLatin1(*bytes);
    }
    return std::nullopt;
}

// A connection of its own and a window to receive transfers on, for reading another
// program's clipboard away from the UI thread.
class SelectionReader {
public:
    explicit SelectionReader(const QByteArray& displayName)
    {
        m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
        if (!m_display)
            return;
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0,
                                 CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
        XSync(m_display, False);
    }
    ~SelectionReader()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // Every target of the CLIPBOARD selection, one after another, until `stop` is set.
    Clipboard::Content readClipboard(std::chrono::milliseconds timeout, const std::atomic<bool>& stop)
    {
        Clipboard::Content content;
        if (!m_display)
            return content;
        const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        Clipboard::Item item;
        TransferBudget budget{timeout, QDeadlineTimer(QDeadlineTimer::Forever), &stop};
        for (const QString& type : selectionTargets(m_display, m_window, clipboard, budget)) {
            if (stop)
                break;
            const Atom target = XInternAtom(m_display, type.toLatin1().constData(), False);
            if (auto bytes = convertSelection(m_display, m_window, clipboard, target, budget))
                item.append({type, *bytes});
            else
                content.unreadTypes.append(type);
        }
        if (!item.isEmpty())
            content.items.append(item);
        return content;
    }

    // The CLIPBOARD selection's text, within the budget.
    Clipboard::TextRead readClipboardText(TransferBudget& budget)
    {
        if (!m_display)
            return {};
        auto text = selectionTextOn(m_display, m_window, XInternAtom(m_display, "CLIPBOARD", False), budget);
        const bool unanswered = !text && budget.ranOut;
        return {std::move(text), unanswered};
    }

    // The PRIMARY selection's text when a window of process `processId` owns it.
    std::optional<QString> readPrimaryOwnedBy(qint64 processId, std::chrono::milliseconds timeout)
    {
        if (!m_display)
            return std::nullopt;
        const Window owner = XGetSelectionOwner(m_display, XA_PRIMARY);
        if (owner == None || EwmhWindowInfo(m_display).processId(owner) != processId)
            return std::nullopt;
        TransferBudget budget{timeout};
        return selectionTextOn(m_display, m_window, XA_PRIMARY, budget);
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

} // namespace

X11Clipboard::X11Clipboard(std::chrono::milliseconds transferTimeout, QObject* parent)
    : Clipboard(parent), m_transferTimeout(transferTimeout)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        qCWarning(Logger::textCapture) << "No X display; the clipboard is unavailable";
        return;
    }
    m_displayName = DisplayString(m_display);
    m_info = std::make_unique<EwmhWindowInfo>(m_display);
    m_clipboardAtom = XInternAtom(m_display, "CLIPBOARD", False);
    int errorBase = 0;
    if (XFixesQueryExtension(m_display, &m_xfixesEventBase, &errorBase)) {
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), m_clipboardAtom,
                                   XFixesSetSelectionOwnerNotifyMask
                                       | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
    } else {
        qCWarning(Logger::textCapture) << "XFixes is missing; clipboard changes go unnoticed";
    }
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0,
                             CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
    XSync(m_display, False);
    m_readers.setMaxThreadCount(1);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drainEvents(); });
}

X11Clipboard::~X11Clipboard()
{
    m_stopReads = true;
    m_readers.waitForDone();
    delete m_notifier;
    m_info.reset();
    if (m_display) {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
}

void X11Clipboard::drainEvents()
{
    if (!m_display)
        return;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (m_xfixesEventBase && event.type == m_xfixesEventBase + XFixesSelectionNotify) {
            const auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
            if (notify->selection == m_clipboardAtom)
                ++m_changeCount;
        } else if (event.type == SelectionRequest) {
            answerRequest(&event.xselectionrequest);
        } else if (event.type == SelectionClear && event.xselectionclear.window == m_window
                   && event.xselectionclear.selection == m_clipboardAtom
                   && XGetSelectionOwner(m_display, m_clipboardAtom) != m_window) {
            // A clear that we made ourselves may arrive after we took the clipboard again:
            // only a loss of ownership that still holds drops our content.
            m_content.clear();
            m_ownedSince = 0;
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            continueTransfer(event.xproperty.window, event.xproperty.atom);
        }
        // Anything else is a late answer to a transfer that already gave up.
    }
}

quint64 X11Clipboard::changeCount()
{
    if (!m_display)
        return m_changeCount;
    // The round trip makes every owner change the server made before now arrive first, so a
    // change we just made ourselves is already counted.
    XSync(m_display, False);
    drainEvents();
    return m_changeCount;
}

std::optional<QByteArray> X11Clipboard::convert(unsigned long selection, unsigned long target)
{
    if (!m_display)
        return std::nullopt;
    TransferBudget budget{m_transferTimeout};
    return convertSelection(m_display, m_window, selection, target, budget);
}

QStringList X11Clipboard::targets(unsigned long selection)
{
    if (!m_display)
        return {};
    TransferBudget budget{m_transferTimeout};
    return selectionTargets(m_display, m_window, selection, budget);
}

const QMimeData* X11Clipboard::toolkitContent()
{
    // Our own content is served by the toolkit on this very thread: asking the server for it
    // would wait for an answer that cannot come while we wait. It is read in-process.
    if (XGetSelectionOwner(m_display, m_clipboardAtom) == m_window)
        return nullptr;
    const auto owner = selectionOwnerProcess(m_clipboardAtom);
    if (!owner || *owner != QCoreApplication::applicationPid()
        || !QGuiApplication::clipboard()->ownsClipboard())
        return nullptr;
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

QList<QStringList> X11Clipboard::itemTypes()
{
    if (!m_display)
        return {};
    if (XGetSelectionOwner(m_display, m_clipboardAtom) == m_window) {
        QStringList types;
        for (const Entry& entry : std::as_const(m_content))
            types.append(entry.type);
        return types.isEmpty() ? QList<QStringList>{} : QList<QStringList>{types};
    }
    if (const QMimeData* own = toolkitContent()) {
        QStringList formats = own->formats();
        formats.removeAll(QStringLiteral("application/x-qt-image"));
        if (formats.isEmpty())
            return {};
        return {formats};
    }
    const QStringList types = targets(m_clipboardAtom);
    if (types.isEmpty())
        return {};
    return {types};
}

std::optional<QByteArray> X11Clipboard::data(qsizetype item, const QString& type)
{
    if (!m_display || item != 0)
        return std::nullopt;
    if (XGetSelectionOwner(m_display, m_clipboardAtom) == m_window) {
        for (const Entry& entry : std::as_const(m_content)) {
            if (entry.type == type)
                return entry.data;
        }
        return std::nullopt;
    }
    if (const QMimeData* own = toolkitContent()) {
        if (!own->hasFormat(type))
            return std::nullopt;
        return own->data(type);
    }
    return convert(m_clipboardAtom, XInternAtom(m_display, type.toLatin1().constData(), False));
}

void X11Clipboard::readContent(ContentCompletion done)
{
    if (!m_display || XGetSelectionOwner(m_display, m_clipboardAtom) == None) {
        done({});
        return;
    }
    // Content of this process is at hand.
    if (XGetSelectionOwner(m_display, m_clipboardAtom) == m_window || toolkitContent()) {
        Clipboard::readContent(std::move(done));
        return;
    }
    const QByteArray displayName = DisplayString(m_display);
    const std::chrono::milliseconds timeout = m_transferTimeout;
    // The destructor waits for the read, so `this` outlives it; a completion posted to a
    // clipboard that is gone meanwhile is dropped with it.
    m_readers.start([this, displayName, timeout, done = std::move(done)]() mutable {
        Content content = SelectionReader(displayName).readClipboard(timeout, m_stopReads);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), content = std::move(content)]() mutable {
                done(std::move(content));
            },
            Qt::QueuedConnection);
    });
}

void X11Clipboard::readText(std::chrono::milliseconds limit, TextCompletion done)
{
    if (!m_display || XGetSelectionOwner(m_display, m_clipboardAtom) == None) {
        done({});
        return;
    }
    // Content of this process is at hand.
    if (XGetSelectionOwner(m_display, m_clipboardAtom) == m_window || toolkitContent()) {
        Clipboard::readText(limit, std::move(done));
        return;
    }
    // The limit runs from now: a read that waits for the reading thread spends it too.
    const QDeadlineTimer total(limit);
    m_readers.start([this, displayName = m_displayName, silence = m_transferTimeout, total,
                     done = std::move(done)]() mutable {
        TransferBudget budget{silence, total, &m_stopReads};
        TextRead read = SelectionReader(displayName).readClipboardText(budget);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), read = std::move(read)]() mutable { done(std::move(read)); },
            Qt::QueuedConnection);
    });
}

void X11Clipboard::clear()
{
    if (!m_display)
        return;
    m_content.clear();
    m_transfers.clear();
    // Given up with the server's own time, so that an owner with a newer timestamp than any
    // event we saw is still replaced.
    if (XGetSelectionOwner(m_display, m_clipboardAtom) != None)
        XSetSelectionOwner(m_display, m_clipboardAtom, None, CurrentTime);
    m_ownedSince = 0;
    XSync(m_display, False);
}

unsigned long X11Clipboard::serverTime()
{
    // The time of a property change on our own window is the server's time now; taking
    // ownership with it always wins over the previous owner.
    const Atom property = XInternAtom(m_display, "KESTRELINK_TIMESTAMP", False);
    unsigned char nothing = 0;
    XChangeProperty(m_display, m_window, property, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XFlush(m_display);
    XEvent event;
    const QDeadlineTimer deadline(m_transferTimeout);
    while (waitForEvent(m_display, m_window, PropertyNotify, &event, deadline)) {
        if (event.xproperty.atom == property)
            return event.xproperty.time;
    }
    return CurrentTime;
}

void X11Clipboard::writeItems(const QList<Item>& items)
{
    if (!m_display)
        return;
    if (items.isEmpty()) {
        clear();
        return;
    }
    // An X selection holds one set of targets: every item's targets join that set.
    QList<Entry> content;
    auto add = [&content](const QString& type, const QByteArray& data) {
        for (const Entry& existing : content) {
            if (existing.type == type)
                return;
        }
        content.append({type, data});
    };
    for (const Item& item : items) {
        for (const Entry& entry : item) {
            if (entry.type == QLatin1String("text/plain")) {
                // Plain text in the toolkits' sense: served under every name X11 text goes by.
                add(QStringLiteral("UTF8_STRING"), entry.data);
                add(QStringLiteral("text/plain;charset=utf-8"), entry.data);
                add(QStringLiteral("STRING"), QString::fromUtf8(entry.data).toLatin1());
                add(QStringLiteral("TEXT"), entry.data);
                add(QStringLiteral("text/plain"), entry.data);
            } else {
                add(entry.type, entry.data);
            }
        }
    }
    m_transfers.clear();
    m_content = content;
    const unsigned long time = serverTime();
    XSetSelectionOwner(m_display, m_clipboardAtom, m_window, time);
    XSync(m_display, False);
    if (XGetSelectionOwner(m_display, m_clipboardAtom) != m_window) {
        qCWarning(Logger::textCapture) << "Clipboard write did not take ownership";
        m_content.clear();
        m_ownedSince = 0;
        return;
    }
    m_ownedSince = time;
}

void X11Clipboard::writeText(const QString& text)
{
    writeItems({Item{{QStringLiteral("text/plain"), text.toUtf8()}}});
}

void X11Clipboard::answerRequest(const void* rawRequest)
{
    const auto* request = static_cast<const XSelectionRequestEvent*>(rawRequest);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request->display;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.time = request->time;
    reply.xselection.property = None;

    const Atom property = request->property == None ? request->target : request->property;
    const bool ours = request->owner == m_window && request->selection == m_clipboardAtom
        && m_ownedSince != 0
        && (request->time == CurrentTime || request->time >= m_ownedSince);
    X11ErrorTrap trap(m_display);
    if (ours) {
        const Atom targetsAtom = XInternAtom(m_display, "TARGETS", False);
        const Atom timestampAtom = XInternAtom(m_display, "TIMESTAMP", False);
        if (request->target == targetsAtom) {
            std::vector<Atom> atoms{targetsAtom, timestampAtom};
            for (const Entry& entry : std::as_const(m_content))
                atoms.push_back(XInternAtom(m_display, entry.type.toLatin1().constData(), False));
            XChangeProperty(m_display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
            reply.xselection.property = property;
        } else if (request->target == timestampAtom) {
            const long time = long(m_ownedSince);
            XChangeProperty(m_display, request->requestor, property, XA_INTEGER, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&time), 1);
            reply.xselection.property = property;
        } else {
            char* name = XGetAtomName(m_display, request->target);
            const QString target = name ? QString::fromLatin1(name) : QString();
            if (name)
                XFree(name);
            for (const Entry& entry : std::as_const(m_content)) {
                if (entry.type != target)
                    continue;
                startTransfer(request->requestor, property, request->target, entry.data);
                reply.xselection.property = property;
                break;
            }
        }
    }
    XSendEvent(m_display, request->requestor, False, NoEventMask, &reply);
    XFlush(m_display);
    if (trap.hadError())
        m_transfers.remove(request->requestor);
}

void X11Clipboard::startTransfer(unsigned long requestor, unsigned long property,
                                 unsigned long type, const QByteArray& data)
{
    // Anything larger than one request can carry goes in pieces (INCR): the requestor deletes
    // the property to ask for the next piece, and an empty piece ends the transfer.
    const long maxRequest = XExtendedMaxRequestSize(m_display) > 0
        ? XExtendedMaxRequestSize(m_display) : XMaxRequestSize(m_display);
    const qsizetype chunk = qsizetype(qMin<long>(maxRequest * 4 - 1024, 256 * 1024));
    if (data.size() <= chunk) {
        XChangeProperty(m_display, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
        return;
    }
    XSelectInput(m_display, requestor, PropertyChangeMask);
    const long size = long(data.size());
    XChangeProperty(m_display, requestor, property, XInternAtom(m_display, "INCR", False), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
    m_transfers.insert(requestor, Transfer{property, type, data, 0, chunk});
}

void X11Clipboard::continueTransfer(unsigned long requestor, unsigned long property)
{
    auto it = m_transfers.find(requestor);
    if (it == m_transfers.end() || it->property != property)
        return;
    X11ErrorTrap trap(m_display);
    const qsizetype length = qMin(it->chunk, it->data.size() - it->offset);
    XChangeProperty(m_display, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.constData() + it->offset),
                    int(length));
    it->offset += length;
    if (length == 0 || trap.hadError()) {
        XSelectInput(m_display, requestor, NoEventMask);
        m_transfers.erase(it);
    }
    XFlush(m_display);
}

std::optional<QString> X11Clipboard::selectionText(unsigned long selection)
{
    if (!m_display)
        return std::nullopt;
    TransferBudget budget{m_transferTimeout};
    return selectionTextOn(m_display, m_window, selection, budget);
}

std::optional<QString> X11Clipboard::text()
{
    if (!m_display)
        return std::nullopt;
    if (XGetSelectionOwner(m_display, m_clipboardAtom) == m_window) {
        for (const Entry& entry : std::as_const(m_content)) {
            if (entry.type == QLatin1String("UTF8_STRING"))
                return QString::fromUtf8(entry.data);
        }
        return std::nullopt;
    }
    if (const QMimeData* own = toolkitContent()) {
        if (!own->hasText())
            return std::nullopt;
        return own->text();
    }
    return selectionText(m_clipboardAtom);
}

std::optional<qint64> X11Clipboard::selectionOwnerProcess(unsigned long selection)
{
    if (!m_display)
        return std::nullopt;
    const Window owner = XGetSelectionOwner(m_display, selection);
    if (owner == None)
        return std::nullopt;
    return m_info->processId(owner);
}

std::optional<qint64> X11Clipboard::ownerProcessId()
{
    return selectionOwnerProcess(m_clipboardAtom);
}

std::optional<QString> X11Clipboard::primaryTextOwnedBy(qint64 processId)
{
    if (processId <= 0 || !m_display)
        return std::nullopt;
    // A connection of the caller's own: this runs on a reading thread, beside the interface
    // thread's use of ours.
    return SelectionReader(m_displayName).readPrimaryOwnedBy(processId, m_transferTimeout);
}

} // namespace kestrelink::platform
