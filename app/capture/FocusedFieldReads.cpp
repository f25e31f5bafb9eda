#include "app/capture/FocusedFieldReads.h"

namespace kestrelink {

// Lives on the reading thread; only that thread touches it after construction.
class FocusedFieldReads::Worker : public QObject {
public:
    explicit Worker(platform::AccessibilityReader& reader) : m_reader(reader) {}

    Element& element(quint64 targetNumber, const platform::RunningApplication& target)
    {
        if (!m_element || m_targetNumber != targetNumber) {
            m_element.reset();
            m_element = m_reader.focusedElement(target);
            m_targetNumber = targetNumber;
        }
        return *m_element;
    }

private:
    platform::AccessibilityReader& m_reader;
    std::unique_ptr<Element> m_element;
    quint64 m_targetNumber = 0;
};

FocusedFieldReads::FocusedFieldReads(platform::AccessibilityReader& reader, QObject* parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("kestrelink-focused-field"));
    m_worker = new Worker(reader);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

FocusedFieldReads::~FocusedFieldReads()
{
    // The worker, and the element with it, dies on its own thread as the thread ends.
    m_thread.quit();
    m_thread.wait();
}

void FocusedFieldReads::setTarget(const platform::RunningApplication& application)
{
    m_target = application;
    ++m_targetNumber;
}

void FocusedFieldReads::run(std::function<void(Element&)> read, std::function<void()> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, number = m_targetNumber, target = m_target, read = std::move(read),
         done = std::move(done)]() mutable {
            read(worker->element(number, target));
            // This object outlives the thread (its destructor waits for it), so the answer
            // always has somewhere to go; it is dropped when this object is gone first.
            QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace kestrelink
