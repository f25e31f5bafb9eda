#pragma once

#include "core/shell/AppIconStyle.h"

#include <QIcon>
#include <QObject>

namespace kestrelink {

class ShellSettings;

// Holds the chosen icon style and applies it to the running application's windows. The
// launcher icon of the desktop entry stays the fixed one.
class AppIconController : public QObject {
    Q_OBJECT
public:
    // Reads the stored style; without settings the style is `light` and choices are not kept.
    explicit AppIconController(ShellSettings* settings, QObject* parent = nullptr);

    AppIconStyle style() const { return m_style; }

    // Makes `style` current, stores it and applies its image as the window icon. A missing
    // image leaves the icon unchanged; the choice is still stored.
    void apply(AppIconStyle style);
    // Applies the current style's image (used at launch).
    void applyCurrentIcon() const;

    // The style's image from the application's resources; null when it has none.
    static QIcon iconFor(AppIconStyle style);
    static QIcon previewFor(AppIconStyle style);
    static QString resourcePath(const QString& imageName);

Q_SIGNALS:
    void styleChanged(kestrelink::AppIconStyle style);

private:
    ShellSettings* m_settings;
    AppIconStyle m_style;
};

} // namespace kestrelink
