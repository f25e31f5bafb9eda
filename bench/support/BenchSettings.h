#pragma once

#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"

#include <QTemporaryDir>

namespace kestrelink::bench {

// The settings a benchmark's views read, kept out of the user's own.
struct BenchSettings {
    BenchSettings() : defaults(QStringLiteral("kestrelink"), dir.path()), settings(defaults, notifications) {}
    QTemporaryDir dir;
    UserDefaults defaults;
    NotificationCenter notifications;
    SettingsManager settings;
};

} // namespace kestrelink::bench
