/*
 * Carries text fragments and one final result from a producer on any thread to a consumer on its
 * own. The sink pushes items into a channel guarded by a mutex, which posts drain() to the
 * stream's thread; drain() takes the whole queue and emits the signals. Cancelling runs the other
 * way: the stream marks the channel, which drops the queue and calls the producer's handler. Both
 * ends share ownership of the channel, so a sink may outlive its stream.
 */
#include "core/ai/TextStream.h"

#include <QPointer>

#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace kestrelink {

// State shared by the two ends. Items wait in a queue that the consumer's thread drains;
// only one drain is posted at a time, so a fast producer costs one event per batch.
class TextStreamChannel {
public:
    struct Finished {};
    using Item = std::variant<QString, Finished, AIServiceError>;

    // Runs in the stream's constructor, before create() makes the sink, so no item can be pushed
    // without a stream to notify.
    void attach(TextStream* stream)
    {
        std::lock_guard lock(m_mutex);
        m_stream = stream;
    }

    void push(Item item)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_cancelled)
            return;
        // Anything but text is an end. Closing here drops later fragments and a second end, while
        // the items already queued still get delivered.
        if (!std::holds_alternative<QString>(item))
            m_closed = true;
        m_items.push_back(std::move(item));
        // A size of one means the queue was empty and no drain is waiting. Three quick pushes post
        // one drain, which takes all three.
        if (m_items.size() == 1 && m_stream) {
            // Posted under the lock: the stream cannot be destroyed meanwhile, and a posted
            // call to a destroyed object is discarded with it.
            QMetaObject::invokeMethod(m_stream, &TextStream::drain, Qt::QueuedConnection);
        }
    }

    std::deque<Item> take()
    {
        std::lock_guard lock(m_mutex);
        std::deque<Item> items;
        items.swap(m_items);
        return items;
    }

    // May run twice, by cancel() and then by the destructor; the flag makes the second call return
    // early, so the handler runs at most once.
    void cancel()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_mutex);
            m_stream = nullptr;
            if (m_cancelled)
                return;
            m_cancelled = true;
            m_items.clear();
            handler = std::move(m_cancelHandler);
            m_cancelHandler = nullptr;
        }
        // Called after the lock is released: the mutex is not recursive, and a handler that asked
        // isCancelled() would block itself.
        if (handler)
            handler();
    }

    bool isCancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

    void setCancelHandler(std::function<void()> handler)
    {
        {
            std::lock_guard lock(m_mutex);
            // Test and store share one lock, so a concurrent cancel() either finds the handler or
            // is noticed here.
            if (!m_cancelled) {
                m_cancelHandler = std::move(handler);
                return;
            }
        }
        handler();
    }

private:
    mutable std::mutex m_mutex;
    TextStream* m_stream = nullptr;
    std::deque<Item> m_items;
    std::function<void()> m_cancelHandler;
    // Closed means that the producer ended the stream, cancelled that the consumer did.
    bool m_closed = false;
    bool m_cancelled = false;
};

std::pair<std::unique_ptr<TextStream>, std::shared_ptr<TextStreamSink>> TextStream::create()
{
    auto channel = std::make_shared<TextStreamChannel>();
    std::unique_ptr<TextStream> stream(new TextStream(channel));
    return {std::move(stream), std::make_shared<TextStreamSink>(channel)};
}

std::unique_ptr<TextStream> TextStream::failing(const AIServiceError& error)
{
    auto [stream, sink] = create();
    // The error waits in the channel, which the stream keeps alive after this sink is gone.
    sink->fail(error);
    return std::move(stream);
}

TextStream::TextStream(std::shared_ptr<TextStreamChannel> channel)
    : m_channel(std::move(channel))
{
    m_channel->attach(this);
}

TextStream::~TextStream()
{
    // Waits for a push in progress and clears the channel's pointer, so nothing is posted to this
    // object afterwards.
    m_channel->cancel();
}

void TextStream::cancel()
{
    // Stops a drain() that has already taken its items out of the channel and is still emitting
    // them.
    m_ended = true;
    m_channel->cancel();
}

void TextStream::drain()
{
    std::deque<TextStreamChannel::Item> items = m_channel->take();
    if (m_joinsBacklog) {
        std::deque<TextStreamChannel::Item> joined;
        for (auto& item : items) {
            auto* fragment = std::get_if<QString>(&item);
            auto* last = joined.empty() ? nullptr : std::get_if<QString>(&joined.back());
            // Only neighbouring fragments merge: "a", "b", end becomes "ab", end.
            if (fragment && last)
                *last += *fragment;
            else
                joined.push_back(std::move(item));
        }
        items.swap(joined);
    }
    // A slot may cancel or destroy this stream; stop delivering as soon as it does.
    QPointer<TextStream> alive(this);
    for (auto& item : items) {
        // `alive` has to be tested first, because m_ended belongs to an object that a slot may
        // have destroyed.
        if (!alive || m_ended)
            return;
        if (auto* fragment = std::get_if<QString>(&item)) {
            Q_EMIT fragmentReceived(*fragment);
        } else if (std::holds_alternative<TextStreamChannel::Finished>(item)) {
            // Set before the signal, so a slot sees isEnded() as true and no member is touched
            // after a slot destroys the stream.
            m_ended = true;
            Q_EMIT finished();
        } else {
            m_ended = true;
            Q_EMIT failed(std::get<AIServiceError>(item));
        }
    }
}

TextStreamSink::TextStreamSink(std::shared_ptr<TextStreamChannel> channel)
    : m_channel(std::move(channel))
{
}

void TextStreamSink::yield(const QString& fragment)
{
    m_channel->push(fragment);
}

void TextStreamSink::finish()
{
    m_channel->push(TextStreamChannel::Finished{});
}

void TextStreamSink::fail(const AIServiceError& error)
{
    m_channel->push(error);
}

bool TextStreamSink::isCancelled() const
{
    return m_channel->isCancelled();
}

void TextStreamSink::setCancelHandler(std::function<void()> handler)
{
    m_channel->setCancelHandler(std::move(handler));
}

} // namespace kestrelink
