#pragma once

namespace kestrelink {

// An item pressed through the accessibility interface runs with its menu still open, and the
// menu stays drawn (and listed as showing) over whatever the item did. After this call every
// menu of the program closes once one of its items has run, as after a click. Called once,
// after the application object exists; later calls do nothing.
void closeMenusWhenItemsRun();

} // namespace kestrelink
