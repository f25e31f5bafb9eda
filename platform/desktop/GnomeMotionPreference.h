#pragma once

#include "platform/desktop/MotionPreference.h"

#include <QString>

typedef struct _GSettings GSettings;

namespace kestrelink::platform {

// The GNOME interface setting "enable-animations" (also honoured by other GTK-based desktops),
// read through GSettings on every question so that a change applies to the next animation.
// Without the schema motion is never reduced.
class GnomeMotionPreference : public MotionPreference {
public:
    explicit GnomeMotionPreference(
        const QString& schema = QStringLiteral("org.gnome.desktop.interface"),
        const QString& key = QStringLiteral("enable-animations"));
    ~GnomeMotionPreference() override;
    GnomeMotionPreference(const GnomeMotionPreference&) = delete;
    GnomeMotionPreference& operator=(const GnomeMotionPreference&) = delete;

    bool reducesMotion() const override;
    // False when the schema or its key is not installed.
    bool isAvailable() const { return m_settings != nullptr; }

private:
    GSettings* m_settings = nullptr;
    QByteArray m_key;
};

} // namespace kestrelink::platform
