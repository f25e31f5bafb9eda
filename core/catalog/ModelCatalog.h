#pragma once

#include "core/ai/AIProvider.h"
#include "core/catalog/ModelOption.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// The text models offered per provider and the rules that turn a stored or retired model id
// into one the provider serves. Compiled-in tables, safe to read from any thread.
namespace ModelCatalog {

QList<ModelOption> models(AIProvider provider);
QString defaultModel(AIProvider provider);
bool isKnownModel(const QString& id, AIProvider provider);
// The id unchanged when the provider serves it, its replacement when it is a retired id
// whose replacement the provider serves, else the provider's default.
QString normalizedModel(const QString& id, AIProvider provider);
// The stronger model the writing assistant uses by default.
QString assistantDefaultModel(AIProvider provider);
// The writing assistant's model: a stored choice the provider serves, else the general choice
// when that is already balanced or expensive, else the assistant default.
QString assistantModel(AIProvider provider, const QString& selectedModel,
                       const std::optional<QString>& stored);

} // namespace ModelCatalog

} // namespace kestrelink
