#pragma once

#include "core/ai/SystemLanguageModel.h"

namespace kestrelink {

// The system model on a desktop that ships none: always unavailable, so the on-device
// service refuses every request with the reason before any work starts.
class UnavailableSystemLanguageModel final : public SystemLanguageModel {
public:
    OnDeviceModelAvailability availability() const override { return OnDeviceModelAvailability::unsupportedOS; }
    bool canCountTokens() const override { return false; }
    std::expected<int, SystemModelError> tokenCount(const QString&) const override;
    std::optional<int> contextSize() const override { return std::nullopt; }
    std::unique_ptr<SystemLanguageModelSession> makeSession(const QString&) override { return nullptr; }
};

} // namespace kestrelink
