// A feature reaching into another feature's views: the layout check must refuse it.
#include "app/library/PlantedView.h"
#include "app/settings/PlantedPane.h"
#include "app/shell/ShellServices.h"
#include "app/ui/SymbolIcon.h"
