#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/OnDeviceModelAvailability.h"

#include <QFuture>
#include <QString>

#include <functional>

namespace kestrelink {

class KeychainService;

// Whether the AI provider the user chose can write meeting notes without the user adding
// something first: a cloud provider needs a stored API key (a locked one counts, since
// unlocking it is one prompt away), the on-device provider a text model on this computer.
// Automatic notes wait for it; a summary the user asks for goes ahead and reports what is
// missing.
namespace NotesWriterReadiness {

// What the Notes tab says while no provider could write the notes, and its button.
QString missingProviderText();
QString openSettingsTitle();

// A cloud provider's answer comes from the key store's worker (take it with `deliverTo`);
// the on-device provider's is ready at once.
QFuture<bool> check(AIProvider provider, KeychainService& keychain,
                    const std::function<OnDeviceModelAvailability()>& onDeviceAvailability);

} // namespace NotesWriterReadiness

} // namespace kestrelink
