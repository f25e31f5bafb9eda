#pragma once

#include "core/ai/AIProvider.h"
#include "core/assistant/QuickAction.h"
#include "core/common/RawValueEnum.h"
#include "core/settings/UserDefaults.h"

#include <QMap>
#include <QStringList>

#include <optional>

namespace kestrelink {

// The reading rules that the settings objects share: a value is taken only when it has the
// stored form its key expects, and anything else reads as the caller's default.
namespace SettingsValues {

// A string holding one of the enumeration's raw values, else `fallback`.
template <typename E>
E enumValue(const UserDefaults& defaults, const QString& key, E fallback)
{
    if (auto text = defaults.string(key)) {
        if (auto value = fromRawValue<E>(*text))
            return *value;
    }
    return fallback;
}

// A number that converts exactly to an unsigned 32-bit value.
std::optional<quint32> uint32Value(const UserDefaults& defaults, const QString& key);
// An array whose elements are all strings.
std::optional<QStringList> stringList(const UserDefaults& defaults, const QString& key);
// A dictionary whose values are all strings.
std::optional<QMap<QString, QString>> stringMap(const UserDefaults& defaults, const QString& key);

// A text model the provider serves: known ids stay, retired ids move to their replacement,
// anything else (a transcription model id included) becomes the provider's default.
QString normalizedTextModel(const QString& model, AIProvider provider);

// The list with the first action of the same id replaced; nothing when no id matches.
std::optional<QList<QuickAction>> replacingQuickAction(const QList<QuickAction>& actions,
                                                       const QuickAction& action);
// The list without any action of that id, the others in their order.
QList<QuickAction> removingQuickActions(const QList<QuickAction>& actions, const QUuid& id);
// Writes the list under "quickActions"; a list that cannot be encoded is logged, not written.
void storeQuickActions(UserDefaults& defaults, const QList<QuickAction>& actions);

} // namespace SettingsValues
} // namespace kestrelink
