#pragma once

#include <QFont>

namespace kestrelink {

// The system font at a size in device-independent pixels, as the panels use it.
QFont panelFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

} // namespace kestrelink
