#include "app/ui/PanelFonts.h"

#include <QFontDatabase>

namespace kestrelink {

QFont panelFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                            : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A desktop's fixed font may come without the hint; without it a family that is missing
    // falls back to a proportional one. No fixed pitch is requested: fontconfig calls some
    // monospaced families (Noto Sans Mono) dual-width, and the request would pass them over.
    if (monospaced)
        font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace kestrelink
