#pragma once

#include "app/capture/TextCaptureService.h"
#include "tests/support/TestHelpers.h"

#include <optional>

namespace kestrelink::test {

// The focused field's answers as the shell receives them, waited for with the event loop
// running (they come from the service's reading thread).
inline std::optional<QString> accessibleSelection(
    TextCaptureService& service,
    TextCaptureService::SelectionSource source = TextCaptureService::SelectionSource::focusedObjectOrHighlight)
{
    std::optional<std::optional<QString>> answer;
    service.selectedTextViaAccessibility(source, [&answer](std::optional<QString> text) { answer = std::move(text); });
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    return answer.value_or(std::nullopt);
}

inline TextCaptureService::SelectionContext selectionContext(TextCaptureService& service, qsizetype radius)
{
    std::optional<TextCaptureService::SelectionContext> answer;
    service.readSelectionContext(radius, [&answer](TextCaptureService::SelectionContext context) { answer = std::move(context); });
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    return answer.value_or(TextCaptureService::SelectionContext{});
}

} // namespace kestrelink::test
