// A shared control that depends on a feature: refused.
#include "app/assistant/AssistantView.h"
