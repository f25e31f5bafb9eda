#pragma once

#include "core/common/JsonError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>

namespace kestrelink {

// A named rewriting instruction.
struct RephrasePrompt {
    QUuid id;
    QString name;
    QString instruction;
    bool isDefault = false;

    // The five built-in prompts; identifiers are made once per process.
    static const QList<RephrasePrompt>& defaults();

    QJsonObject toJson() const;
    static std::expected<RephrasePrompt, JsonError> fromJson(const QJsonValue& value, const QString& path = {});

    // A stored list is a JSON array; one unreadable prompt fails the whole list.
    static QJsonArray listToJson(const QList<RephrasePrompt>& prompts);
    static std::expected<QList<RephrasePrompt>, JsonError> listFromJson(const QJsonValue& value);
    static QByteArray encodeList(const QList<RephrasePrompt>& prompts);
    static std::expected<QList<RephrasePrompt>, JsonError> decodeList(const QByteArray& data);

    friend bool operator==(const RephrasePrompt&, const RephrasePrompt&) = default;
};

} // namespace kestrelink
