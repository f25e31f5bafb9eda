#pragma once

#include "core/ai/AIProvider.h"

#include <QObject>

#include <optional>

namespace kestrelink {

// Where the rest of the program sends the user to add or fix a provider's key (a summary or
// an answer that needs one): the AI Provider page opens at that provider's key field. The
// page that comes on screen next takes the request; a page already showing takes it at once.
class ProviderKeyRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Replaces a request not taken yet.
    void request(AIProvider provider);
    // The request, once: none after it was taken.
    std::optional<AIProvider> take();

Q_SIGNALS:
    void requested();

private:
    std::optional<AIProvider> m_pending;
};

} // namespace kestrelink
