#pragma once

#include "core/assistant/ButtonColor.h"
#include "core/common/JsonError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>

namespace kestrelink {

// A named, reusable instruction offered as a one-click command.
struct QuickAction {
    QUuid id;
    QString name;
    // A system symbol name; any name is allowed.
    QString icon;
    // May hold placeholders that the assistant panel expands.
    QString prompt;
    ButtonColor buttonColor;

    QuickAction() = default;
    QuickAction(const QUuid& id, const QString& name, const QString& icon, const QString& prompt,
                 const ButtonColor& buttonColor);
    // A primary action gets the "Purple" preset, any other the "Default" preset.
    QuickAction(const QUuid& id, const QString& name, const QString& icon, const QString& prompt,
                bool isPrimary);

    // Both look at the colour's name only.
    bool isPrimary() const;
    bool hasCustomColor() const;

    // The four actions a new user starts with; identifiers are made once per process.
    static const QList<QuickAction>& defaults();
    // The icons offered when editing an action.
    static const QStringList& iconChoices();

    std::expected<QJsonObject, JsonError> toJson(const QString& path = {}) const;
    static std::expected<QuickAction, JsonError> fromJson(const QJsonValue& value, const QString& path = {});

    // A stored list: a JSON array of actions in display order. One unreadable action fails
    // the whole list, so that the caller falls back instead of silently dropping entries.
    static std::expected<QJsonArray, JsonError> listToJson(const QList<QuickAction>& actions);
    static std::expected<QList<QuickAction>, JsonError> listFromJson(const QJsonValue& value);
    static std::expected<QByteArray, JsonError> encodeList(const QList<QuickAction>& actions);
    static std::expected<QList<QuickAction>, JsonError> decodeList(const QByteArray& data);

    friend bool operator==(const QuickAction&, const QuickAction&) = default;
};

} // namespace kestrelink
