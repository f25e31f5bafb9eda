#pragma once

#include "core/ai/AIServiceError.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kestrelink {

class TextStreamChannel;
class TextStreamSink;

// An answer arriving piece by piece, owned by its consumer. On the thread that created it, it
// delivers fragments in order and then exactly one end: `finished` or `failed`. Cancelling
// it, or destroying it, stops the producer and its transfer and ends the stream quietly.
class TextStream : public QObject {
    Q_OBJECT
public:
    // A stream on the calling thread together with the producer's end of it.
    static std::pair<std::unique_ptr<TextStream>, std::shared_ptr<TextStreamSink>> create();
    // A stream that fails as soon as the event loop runs, for refusals that need no producer.
    static std::unique_ptr<TextStream> failing(const AIServiceError& error);

    ~TextStream() override;

    // Ends the stream without an error: nothing more is delivered.
    void cancel();
    // Fragments that wait together are delivered as one, for a consumer whose work grows with
    // the number of fragments rather than with their length (a view that shows the answer).
    void setJoinsBacklog(bool joins) { m_joinsBacklog = joins; }
    bool isEnded() const { return m_ended; }

Q_SIGNALS:
    void fragmentReceived(const QString& fragment);
    void finished();
    void failed(const kestrelink::AIServiceError& error);

private:
    friend class TextStreamChannel;
    explicit TextStream(std::shared_ptr<TextStreamChannel> channel);
    void drain();

    std::shared_ptr<TextStreamChannel> m_channel;
    bool m_ended = false;
    bool m_joinsBacklog = false;
};

// The producer's end of a text stream. Thread-safe; everything after the end is dropped.
class TextStreamSink {
public:
    explicit TextStreamSink(std::shared_ptr<TextStreamChannel> channel);

    void yield(const QString& fragment);
    void finish();
    void fail(const AIServiceError& error);

    // True once the consumer cancelled or dropped the stream.
    bool isCancelled() const;
    // Called once, on whichever thread cancels, when the consumer cancels or drops the
    // stream; at once if that already happened. It must be quick and thread-safe.
    void setCancelHandler(std::function<void()> handler);

private:
    std::shared_ptr<TextStreamChannel> m_channel;
};

} // namespace kestrelink
