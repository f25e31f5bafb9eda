/*
 * Stands in for the system's text model where there is none: systemDefault() gives every caller
 * the same shared object, created on the first call, and counting tokens fails with a reason.
 */
#include "core/ai/UnavailableSystemLanguageModel.h"

#include "core/common/PlatformTexts.h"

namespace kestrelink {

std::expected<int, SystemModelError> UnavailableSystemLanguageModel::tokenCount(const QString&) const
{
    return std::unexpected(SystemModelError{SystemModelError::Kind::assetsUnavailable,
                                            PlatformTexts::onDeviceModelNotOnSystem()});
}

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::systemDefault()
{
    static const std::shared_ptr<SystemLanguageModel> model = std::make_shared<UnavailableSystemLanguageModel>();
    return model;
}

} // namespace kestrelink
