#pragma once

#include "platform/input/EscapeKeyObserver.h"

namespace kestrelink::test {

// An Escape observer whose key presses the test makes.
class ScriptedEscapeKeyObserver : public platform::EscapeKeyObserver {
    Q_OBJECT
public:
    void setActive(bool active) override { m_active = active; }
    bool isActive() const override { return m_active; }
    // Delivers a press the way the real observer does: only while watching.
    void press()
    {
        if (m_active)
            Q_EMIT escapePressed();
    }

private:
    bool m_active = false;
};

} // namespace kestrelink::test
