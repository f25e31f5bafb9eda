#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrelink::platform {

// The system clipboard as a list of items, each offering data under several types, with a
// counter that moves on every change of its content, whoever made it.
class Clipboard : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString type;
        QByteArray data;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    using Item = QList<Entry>;

    // Everything the clipboard held when it was read.
    struct Content {
        QList<Item> items;
        // Types that were offered but could not be read: their bytes are not in `items`.
        QStringList unreadTypes;
    };
    using ContentCompletion = std::function<void(Content)>;

    // What a read of the plain text found.
    struct TextRead {
        // Absent when the owner offers no text or refused it.
        std::optional<QString> text;
        // The owner did not hand the text over in time: it fell silent, or the whole transfer
        // took longer than the read was given.
        bool unanswered = false;
        friend bool operator==(const TextRead&, const TextRead&) = default;
    };
    using TextCompletion = std::function<void(TextRead)>;

    using QObject::QObject;
    ~Clipboard() override = default;

    // Moves on every change; clearing and writing move it too.
    virtual quint64 changeCount() = 0;

    // The types each item offers, in item order; an empty clipboard has no items.
    virtual QList<QStringList> itemTypes() = 0;

    // The bytes of one item under one type; absent when the owner gives none.
    virtual std::optional<QByteArray> data(qsizetype item, const QString& type) = 0;

    // Reads every item under every type it offers without keeping the caller waiting on the
    // owner, and hands the content to `done` on the caller's thread (before returning when it
    // is at hand). This implementation reads type by type at once.
    virtual void readContent(ContentCompletion done);

    virtual void clear() = 0;

    // Replaces the whole content with `items` in one write.
    virtual void writeItems(const QList<Item>& items) = 0;

    virtual void writeText(const QString& text) = 0;

    // The plain text on the clipboard: absent when there is none.
    virtual std::optional<QString> text() = 0;

    // The plain text, read without keeping the caller waiting on the owner and given up once
    // `limit` has passed in all, however the owner paces its answer; `done` runs on the
    // caller's thread (before returning when the text is at hand). This implementation reads
    // `text` at once.
    virtual void readText(std::chrono::milliseconds limit, TextCompletion done);

    // The process that owns the current content, absent when unknown or nobody owns it.
    virtual std::optional<qint64> ownerProcessId() = 0;
};

} // namespace kestrelink::platform
