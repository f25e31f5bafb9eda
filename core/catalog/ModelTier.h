#pragma once

#include "core/common/RawValueEnum.h"
#include "core/common/SystemColor.h"

#include <array>

namespace kestrelink {

// The price tier of a text model, shown as a badge in the model picker.
enum class ModelTier { local, cheap, balanced, expensive };

template <>
struct RawValueCases<ModelTier> {
    static constexpr std::array<std::pair<ModelTier, const char*>, 4> cases{{
        {ModelTier::local, "local"},
        {ModelTier::cheap, "cheap"},
        {ModelTier::balanced, "balanced"},
        {ModelTier::expensive, "expensive"},
    }};
};

QString displayName(ModelTier tier);
SystemColor badgeColor(ModelTier tier);

} // namespace kestrelink
