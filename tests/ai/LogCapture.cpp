/*
 * Copies Qt log messages into the live captures of their category and passes them on to the
 * handler that was there before. The first capture installs the handler and the last one to go
 * restores the earlier one. One mutex guards both the list of captures and their messages, so
 * threads can log while a test reads.
 */
#include "tests/ai/LogCapture.h"

#include <QList>
#include <QMutex>

namespace kestrelink::test {

namespace {

QMutex mutex;
QList<LogCapture*> active;
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    captureMessage(context.category, message);
    if (previous)
        previous(type, context, message);
}

} // namespace

// A message without a category reaches no capture. Otherwise the name has to match in full; a
// parent category does not collect its children.
void captureMessage(const char* category, const QString& message)
{
    if (!category)
        return;
    QMutexLocker lock(&mutex);
    for (LogCapture* capture : std::as_const(active)) {
        if (capture->m_category == QLatin1String(category))
            capture->m_messages.append(message);
    }
}

LogCapture::LogCapture(QString category)
    : m_category(std::move(category))
{
    QMutexLocker lock(&mutex);
    if (active.isEmpty())
        previous = qInstallMessageHandler(handler);
    active.append(this);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&mutex);
    active.removeOne(this);
    if (active.isEmpty())
        qInstallMessageHandler(previous);
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&mutex);
    return m_messages;
}

QString LogCapture::find(const QString& prefix) const
{
    QMutexLocker lock(&mutex);
    for (const QString& message : m_messages) {
        if (message.startsWith(prefix))
            return message;
    }
    return {};
}

} // namespace kestrelink::test
