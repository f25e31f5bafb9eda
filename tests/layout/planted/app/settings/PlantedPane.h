#pragma once
// Allowed: its own folder, shared controls, the shell's interfaces.
#include "app/settings/Other.h"
#include "app/ui/RoundedBox.h"
#include "app/shell/ShellServices.h"
