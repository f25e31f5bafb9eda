#pragma once

#include "app/assistant/AssistantPresenter.h"

namespace kestrelink {

class SettingsManager;

// Builds the assistant panel's own view, with its recorder and digit-key monitor, for the
// presenter.
class AssistantPanelViewFactory {
public:
    static AssistantViewFactory make(SettingsManager& settings);
};

} // namespace kestrelink
