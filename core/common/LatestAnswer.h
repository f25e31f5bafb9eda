#pragma once

#include "core/common/FutureDelivery.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <optional>

namespace kestrelink {

// The answer to a question asked off the main thread again and again (is text capture
// allowed, say): only the newest question's answer is kept, so one that arrives late for an
// earlier question never overwrites it. None until the first answer.
template <typename T>
class LatestAnswer {
public:
    const std::optional<T>& value() const { return m_value; }

    // Asks again. When the answer arrives on the main thread, is still the newest, and differs
    // from the kept one, it is kept and `changed` runs. Nothing arrives once `owner` is gone;
    // `owner` must own this object.
    void ask(QObject* owner, QFuture<T> answer, std::function<void()> changed)
    {
        const quint64 question = ++m_question;
        deliverTo(owner, std::move(answer), [this, question, changed = std::move(changed)](const T& value) {
            if (question != m_question || m_value == value)
                return;
            m_value = value;
            if (changed)
                changed();
        });
    }

    // An answer known without asking.
    void set(const T& value) { m_value = value; }

private:
    std::optional<T> m_value;
    quint64 m_question = 0;
};

} // namespace kestrelink
