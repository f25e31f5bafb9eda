#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestrelink {

// Cuts a server-sent-event body into events as its bytes arrive, in any pieces. Only data
// lines matter; the other fields and comments are skipped, and a line that is no field of
// the format at all (a provider's bare JSON) is handed over on its own.
class ServerSentEventReader {
public:
    // Told about progress and about each event. Returning false stops reading at once.
    class Listener {
    public:
        virtual ~Listener() = default;
        // Every 256th byte of the body and before each event completed by an empty line.
        virtual bool checkpoint() = 0;
        virtual bool event(const QString& data) = 0;
        // A non-empty line that is neither a field ("data", "event", "id", "retry") nor a
        // comment, without its line end.
        virtual bool unframedLine(const QByteArray& line)
        {
            Q_UNUSED(line);
            return true;
        }
    };

    explicit ServerSentEventReader(Listener& listener) : m_listener(listener) {}

    // Reads a piece of the body; false once the listener stopped the reading.
    bool feed(const char* data, qsizetype size);
    // The body ended: an unfinished last line and any pending data form one last event,
    // handed over without a checkpoint. False when the listener stopped the reading.
    bool finish();

private:
    bool consume(const char* data, qsizetype size);
    bool endLine();
    bool takeLine();
    bool dispatch(bool withCheckpoint);

    Listener& m_listener;
    QByteArray m_line;
    QStringList m_pending;
    int m_counter = 0;
    bool m_stopped = false;
};

} // namespace kestrelink
