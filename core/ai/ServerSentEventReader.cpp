/*
 * Cuts a byte stream at line feeds and hands the resulting events to a listener. feed() splits
 * each piece where a checkpoint is due, consume() cuts it into lines, and an empty line makes
 * endLine() dispatch the collected data lines as one event. The unfinished line and the pending
 * data survive between calls, so a piece may end anywhere. Once the listener refuses, the stopped
 * flag stays set and both feed() and finish() return false.
 */
#include "core/ai/ServerSentEventReader.h"

#include <cstring>

namespace kestrelink {

namespace {

constexpr int checkpointEvery = 256;

void dropOneCarriageReturn(QByteArray& line)
{
    if (line.endsWith('\r'))
        line.chop(1);
}

} // namespace

bool ServerSentEventReader::feed(const char* data, qsizetype size)
{
    qsizetype pos = 0;
    while (pos < size && !m_stopped) {
        qsizetype take = 0;
        if (m_counter == checkpointEvery - 1) {
            // This byte is the 256th since the last checkpoint: check, then it and the next
            // 255 bytes pass unchecked.
            if (!m_listener.checkpoint()) {
                m_stopped = true;
                break;
            }
            m_counter = 0;
            take = std::min<qsizetype>(size - pos, checkpointEvery);
            // The checked byte counts as zero, so a full run of 256 leaves 255 and the byte after
            // it is checked again.
            m_counter = int(take - 1);
        } else {
            // Stops just short of the byte that needs a check. A first piece of 300 bytes passes
            // as 255, then, after a checkpoint, as 45, which leaves the counter at 44.
            take = std::min<qsizetype>(size - pos, checkpointEvery - 1 - m_counter);
            m_counter += int(take);
        }
        if (!consume(data + pos, take))
            break;
        pos += take;
    }
    return !m_stopped;
}

bool ServerSentEventReader::consume(const char* data, qsizetype size)
{
    const char* end = data + size;
    while (data < end) {
        const auto* lineFeed = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
        if (!lineFeed) {
            // No line end yet: the rest waits in m_line for the next piece.
            m_line.append(data, end - data);
            return true;
        }
        m_line.append(data, lineFeed - data);
        data = lineFeed + 1;
        if (!endLine())
            return false;
    }
    return true;
}

bool ServerSentEventReader::endLine()
{
    // With "\r\n" line ends an empty line arrives as "\r"; without this it would not end the
    // event.
    dropOneCarriageReturn(m_line);
    if (!m_line.isEmpty())
        return takeLine();
    // Empty lines with no data before them, such as one after a comment, make no event.
    if (m_pending.isEmpty())
        return true;
    return dispatch(true);
}

namespace {

// Whether a line is one of the format's own: a comment, or a field the format names, with
// or without a value.
bool isFieldLine(const QByteArray& line)
{
    if (line.startsWith(':'))
        return true;
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon < 0 ? QByteArrayView(line) : QByteArrayView(line).first(colon);
    return name == "data" || name == "event" || name == "id" || name == "retry";
}

} // namespace

bool ServerSentEventReader::takeLine()
{
    static const QByteArray dataField("data:");
    bool reading = true;
    if (m_line.startsWith(dataField)) {
        qsizetype start = dataField.size();
        // Only one space belongs to the format; "data:  x" keeps its second.
        if (start < m_line.size() && m_line[start] == ' ')
            ++start;
        // Invalid UTF-8 becomes U+FFFD rather than failing the stream.
        m_pending.append(QString::fromUtf8(m_line.constData() + start, m_line.size() - start));
    } else if (!isFieldLine(m_line)) {
        reading = m_listener.unframedLine(m_line);
        if (!reading)
            m_stopped = true;
    }
    m_line.resize(0);
    return reading;
}

bool ServerSentEventReader::dispatch(bool withCheckpoint)
{
    // Data lines "a" and "b" become one event "a\nb".
    QString data = m_pending.size() == 1 ? m_pending.first() : m_pending.join(QLatin1Char('\n'));
    m_pending.resize(0);
    qsizetype end = data.size();
    while (end > 0 && (data[end - 1] == QLatin1Char(' ') || data[end - 1] == QLatin1Char('\t')))
        --end;
    data.truncate(end);
    // The order matters: a refused checkpoint keeps the event from being handed over.
    if ((withCheckpoint && !m_listener.checkpoint()) || !m_listener.event(data)) {
        m_stopped = true;
        return false;
    }
    return true;
}

bool ServerSentEventReader::finish()
{
    if (m_stopped)
        return false;
    if (!m_line.isEmpty()) {
        dropOneCarriageReturn(m_line);
        if (!m_line.isEmpty() && !takeLine())
            return false;
    }
    if (!m_pending.isEmpty())
        return dispatch(false);
    return true;
}

} // namespace kestrelink
