#pragma once

#include "core/common/LocalizedDateFormat.h"

namespace kestrelink {

class UserDefaults;

// The date patterns the locales' data gave, kept in the user defaults under
// "dateFormat.patterns" (locale and skeleton to pattern).
class RememberedDatePatterns : public DatePatternMemory {
public:
    static inline const QString key = QStringLiteral("dateFormat.patterns");

    explicit RememberedDatePatterns(UserDefaults& defaults) : m_defaults(defaults) {}

    std::optional<QString> pattern(const QString& key) const override;
    void remember(const QString& key, const QString& pattern) override;

private:
    UserDefaults& m_defaults;
};

} // namespace kestrelink
