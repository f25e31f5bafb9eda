#pragma once

#include "platform/accessibility/AccessibilityReader.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

// Questions to the focused object of the application the user works in, asked on a thread of
// their own: that application may be slow to answer, or hang, and the interface thread never
// waits for it. The object is looked up once per target, on that thread, by the first
// question after `setTarget`. Answers come back on the thread this object lives on, in the
// order asked.
class FocusedFieldReads : public QObject {
    Q_OBJECT
public:
    using Element = platform::AccessibilityReader::FocusedElement;

    explicit FocusedFieldReads(platform::AccessibilityReader& reader, QObject* parent = nullptr);
    // Waits for the question being answered, if any; the ones still queued are dropped.
    ~FocusedFieldReads() override;
    FocusedFieldReads(const FocusedFieldReads&) = delete;
    FocusedFieldReads& operator=(const FocusedFieldReads&) = delete;

    // The application whose focused object the next questions go to, looked up afresh.
    void setTarget(const platform::RunningApplication& application);

    // Runs `read` with the focused object on the reading thread, then `done` with its answer
    // here. `done` never runs once this object is gone.
    template <typename Answer>
    void ask(std::function<Answer(Element&)> read, std::function<void(Answer)> done)
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        run([read = std::move(read), answer](Element& element) { *answer = read(element); },
            [done = std::move(done), answer] { done(std::move(**answer)); });
    }

private:
    class Worker;
    void run(std::function<void(Element&)> read, std::function<void()> done);

    QThread m_thread;
    Worker* m_worker = nullptr;
    platform::RunningApplication m_target;
    quint64 m_targetNumber = 0;
};

} // namespace kestrelink
