#pragma once

#include "platform/clipboard/Clipboard.h"

#include <QHash>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

struct _XDisplay;
class QSocketNotifier;
class QMimeData;

namespace kestrelink::platform {

class EwmhWindowInfo;

// The CLIPBOARD selection, over a connection of our own. Content is read straight from its
// owner, so every target the owner offers is seen under its own name, and what we write is
// served target by target exactly as written (large content in pieces), for as long as the
// process runs. Ownership is taken with the server's current time, so a write never loses
// against an owner whose timestamp we have not seen. The change
// counter counts XFixes selection-owner events, so it also moves when another program
// copies or when the owner goes away. `readContent` and `readText` read another program's
// clipboard on a thread and a connection of their own, so that a slow owner never holds up the
// UI thread; a transfer gives up when its owner stays silent for the transfer timeout, and a
// text read also once its limit has passed in all.
class X11Clipboard : public Clipboard {
    Q_OBJECT
public:
    explicit X11Clipboard(std::chrono::milliseconds transferTimeout = std::chrono::seconds(2),
                          QObject* parent = nullptr);
    ~X11Clipboard() override;

    bool isConnected() const { return m_display != nullptr; }

    quint64 changeCount() override;
    QList<QStringList> itemTypes() override;
    std::optional<QByteArray> data(qsizetype item, const QString& type) override;
    void readContent(ContentCompletion done) override;
    void clear() override;
    void writeItems(const QList<Item>& items) override;
    void writeText(const QString& text) override;
    std::optional<QString> text() override;
    void readText(std::chrono::milliseconds limit, TextCompletion done) override;
    std::optional<qint64> ownerProcessId() override;

    // The text of the PRIMARY selection (what is highlighted right now in X11 programs),
    // only when its owner window belongs to process `processId`. Safe on any thread: it reads
    // over a connection of its own, and waits for the owner (up to the transfer timeout per
    // step), so it belongs on a worker.
    std::optional<QString> primaryTextOwnedBy(qint64 processId);

private:
    void drainEvents();
    std::optional<QByteArray> convert(unsigned long selection, unsigned long target);
    QStringList targets(unsigned long selection);
    std::optional<QString> selectionText(unsigned long selection);
    std::optional<qint64> selectionOwnerProcess(unsigned long selection);
    const QMimeData* toolkitContent();
    unsigned long serverTime();
    void answerRequest(const void* request);
    void startTransfer(unsigned long requestor, unsigned long property, unsigned long type,
                       const QByteArray& data);
    void continueTransfer(unsigned long requestor, unsigned long property);

    struct Transfer {
        unsigned long property = 0;
        unsigned long type = 0;
        QByteArray data;
        qsizetype offset = 0;
        qsizetype chunk = 0;
    };

    _XDisplay* m_display = nullptr;
    QByteArray m_displayName;
    std::unique_ptr<EwmhWindowInfo> m_info;
    QSocketNotifier* m_notifier = nullptr;
    unsigned long m_window = 0;
    unsigned long m_clipboardAtom = 0;
    int m_xfixesEventBase = 0;
    quint64 m_changeCount = 0;
    std::chrono::milliseconds m_transferTimeout;
    // What we serve while we own the clipboard, target by target, and since when.
    QList<Entry> m_content;
    unsigned long m_ownedSince = 0;
    QHash<unsigned long, Transfer> m_transfers;
    // Reads of other programs' content, one at a time; the flag cuts a read short at exit.
    QThreadPool m_readers;
    std::atomic<bool> m_stopReads{false};
};

} // namespace kestrelink::platform
