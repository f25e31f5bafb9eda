#pragma once

#include <QObject>

namespace kestrelink {

// Tells when the key store waits for the desktop's unlock prompt. The signals come from the
// store's prompt thread; receivers get them queued on their own thread. Prompts never
// overlap, so every `promptStarted` is followed by one `promptFinished`.
class KeyringPromptSignals : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void promptStarted();
    void promptFinished();
};

} // namespace kestrelink
