/*
 * Keeps every pattern in one map stored under a single defaults key, so remembering one reads the
 * map, changes it and writes it back whole.
 */
#include "core/settings/RememberedDatePatterns.h"

#include "core/settings/UserDefaults.h"

#include <QVariantMap>

namespace kestrelink {

std::optional<QString> RememberedDatePatterns::pattern(const QString& patternKey) const
{
    const QVariant stored = m_defaults.object(key).toMap().value(patternKey);
    // Anything but a text is no pattern: the locale's data is asked again.
    if (stored.typeId() != QMetaType::QString || stored.toString().isEmpty())
        return std::nullopt;
    return stored.toString();
}

void RememberedDatePatterns::remember(const QString& patternKey, const QString& pattern)
{
    const QVariant stored = m_defaults.object(key);
    // Starting from the stored map keeps the other patterns; a stored value of another type is
    // replaced by a new map.
    QVariantMap patterns = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    patterns.insert(patternKey, pattern);
    m_defaults.set(key, patterns);
}

} // namespace kestrelink
