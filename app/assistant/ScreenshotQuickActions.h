#pragma once

#include "core/assistant/QuickAction.h"

#include <QList>

namespace kestrelink {

// The four actions offered for a screenshot in place of the user's own, in display
// order, all in the "Default" colour. Their identifiers are made on first use and stay
// the same for the rest of the run. Safe to call from any thread.
const QList<QuickAction>& screenshotQuickActions();

} // namespace kestrelink
