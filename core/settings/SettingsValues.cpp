/*
 * Reads typed values out of UserDefaults strictly and holds the list operations for quick actions.
 * The readers look at the exact type of the stored QVariant and convert nothing on the way, so a
 * missing key and a value of the wrong type both give an empty optional. The list functions work
 * on copies and return the result; only storeQuickActions writes to the store.
 */
#include "core/settings/SettingsValues.h"

#include "core/catalog/DictationModelCatalog.h"
#include "core/catalog/ModelCatalog.h"
#include "core/common/Logging.h"

#include <cmath>

namespace kestrelink::SettingsValues {

std::optional<quint32> uint32Value(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.object(key);
    switch (value.metaType().id()) {
    // The store turns the integers it is given into 64-bit signed ones, so this is the only
    // integer type to expect. 4294967295 is accepted; -1 and 4294967296 are not.
    case QMetaType::LongLong: {
        const qint64 number = value.toLongLong();
        if (number < 0 || number > qint64(0xFFFFFFFFu))
            return std::nullopt;
        return quint32(number);
    }
    case QMetaType::Double: {
        const double number = value.toDouble();
        // The range is tested before the cast, since converting an out-of-range double is
        // undefined. 3.0 gives 3, while 3.5 and NaN give nothing.
        if (!std::isfinite(number) || number < 0 || number > 4294967295.0
            || std::trunc(number) != number)
            return std::nullopt;
        return quint32(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> stringList(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.object(key);
    // A QStringList that was set comes back from the store as a QVariantList, so that is the type
    // to test for.
    if (value.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList result;
    for (const QVariant& element : value.toList()) {
        // One element of another type rejects the whole list. An empty array passes and gives an
        // empty list, not an empty optional.
        if (element.metaType().id() != QMetaType::QString)
            return std::nullopt;
        result.append(element.toString());
    }
    return result;
}

std::optional<QMap<QString, QString>> stringMap(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.object(key);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    QMap<QString, QString> result;
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().metaType().id() != QMetaType::QString)
            return std::nullopt;
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

QString normalizedTextModel(const QString& model, AIProvider provider)
{
    const QString normalized = ModelCatalog::normalizedModel(model, provider);
    // The test runs on the normalised id, so an id that the catalog maps to a dictation model is
    // caught too.
    if (DictationModelCatalog::isKnownModel(normalized))
        return defaultModel(provider);
    return normalized;
}

std::optional<QList<QuickAction>> replacingQuickAction(const QList<QuickAction>& actions,
                                                       const QuickAction& action)
{
    QList<QuickAction> result = actions;
    for (auto& existing : result) {
        if (existing.id == action.id) {
            existing = action;
            return result;
        }
    }
    return std::nullopt;
}

QList<QuickAction> removingQuickActions(const QList<QuickAction>& actions, const QUuid& id)
{
    QList<QuickAction> result = actions;
    // Every match goes, unlike the replacement above, which stops at the first.
    result.removeIf([&](const QuickAction& action) { return action.id == id; });
    return result;
}

void storeQuickActions(UserDefaults& defaults, const QList<QuickAction>& actions)
{
    const auto data = QuickAction::encodeList(actions);
    // Returning here leaves the list stored earlier in place.
    if (!data) {
        qCCritical(Logger::settings()) << "Failed to encode quick actions:" << data.error().description();
        return;
    }
    defaults.set(QStringLiteral("quickActions"), *data);
}

} // namespace kestrelink::SettingsValues
