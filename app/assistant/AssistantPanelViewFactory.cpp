/*
 * Returns a function that builds a view from a request, gives it a recorder and a key monitor of
 * its own, and copies the request's callbacks into it.
 */
#include "app/assistant/AssistantPanelViewFactory.h"

#include "app/assistant/AssistantKeyboardMonitor.h"
#include "app/assistant/AssistantView.h"
#include "app/capture/DictationRecorder.h"
#include "core/settings/SettingsManager.h"

namespace kestrelink {

AssistantViewFactory AssistantPanelViewFactory::make(SettingsManager& settings)
{
    // The settings are held by reference and must outlive the function and its views;
    // request.session must not be null, since it is dereferenced at once.
    return [&settings](const AssistantViewRequest& request) -> QWidget* {
        auto* view = new AssistantView(*request.session, request.sourceAppIcon,
                                       request.needsAccessibility, request.screenshot, settings,
                                       std::make_unique<DictationRecorder>(),
                                       std::make_unique<AssistantKeyboardMonitor>());
        view->onInsert = request.onInsert;
        view->onOpenSettings = request.onOpenSettings;
        view->onClose = request.onClose;
        view->onContentHeightChange = [report = request.onContentHeightChange](qreal height) {
            if (report)
                report(height);
        };
        return view;
    };
}

} // namespace kestrelink
