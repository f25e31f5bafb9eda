/*
 * Holds the model tables and resolves ids against them. A single Catalog is built on first use and
 * then only read; the functions look up the provider's row and fall back step by step when an id
 * is not served. Normal text work goes through normalizedModel, which ends at the general default,
 * while the writing assistant goes through assistantModel, which ends at a separate default. The
 * default tables and the replacement table refer to models by id text alone, so removing a model
 * means checking them too.
 */
#include "core/catalog/ModelCatalog.h"

#include "core/common/PlatformTexts.h"

#include <QHash>

namespace kestrelink {

namespace {

struct Catalog {
    QHash<AIProvider, QList<ModelOption>> models;
    QHash<AIProvider, QString> defaults;
    QHash<AIProvider, QString> assistantDefaults;
    // Maps a retired id to its replacement for all providers together, so the lookup itself does
    // not tell whose model it is.
    QHash<QString, QString> legacy;
};

const Catalog& catalog()
{
    // The lambda fills a local object and returns it, which lets the shared instance be const.
    // Initialisation of a local static runs once even when several threads arrive together.
    static const Catalog instance = [] {
        Catalog c;
        using T = ModelTier;
        // Each row gives id, display name, tier, input price, output price, free tier and fast
        // flag, in the member order of ModelOption. The two prices and the two flags share a type,
        // so a swap would compile.
        c.models[AIProvider::appleOnDevice] = {
            {QStringLiteral("apple-system-language-model"), PlatformTexts::onDeviceModelName(), T::local, 0, 0, false, false},
        };
        c.models[AIProvider::claude] = {
            {QStringLiteral("claude-haiku-4-5"), QStringLiteral("Haiku 4.5"), T::cheap, 1.00, 5.00, false, true},
            {QStringLiteral("claude-sonnet-5"), QStringLiteral("Sonnet 5"), T::balanced, 3.00, 15.00, false, false},
            {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Sonnet 4.6"), T::balanced, 3.00, 15.00, false, false},
            {QStringLiteral("claude-opus-4-8"), QStringLiteral("Opus 4.8"), T::expensive, 5.00, 25.00, false, false},
        };
        c.models[AIProvider::openai] = {
            {QStringLiteral("gpt-5.4-nano"), QStringLiteral("GPT-5.4 Nano"), T::cheap, 0.20, 1.25, false, true},
            {QStringLiteral("gpt-5.4-mini"), QStringLiteral("GPT-5.4 Mini"), T::cheap, 0.75, 4.50, false, true},
            {QStringLiteral("gpt-5.4"), QStringLiteral("GPT-5.4"), T::balanced, 2.50, 15.00, false, false},
            {QStringLiteral("gpt-5.5"), QStringLiteral("GPT-5.5"), T::expensive, 5.00, 30.00, false, false},
        };
        c.models[AIProvider::gemini] = {
            {QStringLiteral("gemini-3.1-flash-lite"), QStringLiteral("Gemini 3.1 Flash-Lite"), T::cheap, 0.25, 1.50, true, true},
            {QStringLiteral("gemini-2.5-flash-lite"), QStringLiteral("Gemini 2.5 Flash-Lite"), T::cheap, 0.10, 0.40, true, true},
            {QStringLiteral("gemini-3.5-flash-lite"), QStringLiteral("Gemini 3.5 Flash-Lite"), T::cheap, 0.30, 2.50, true, true},
            {QStringLiteral("gemini-2.5-flash"), QStringLiteral("Gemini 2.5 Flash"), T::cheap, 0.30, 2.50, true, false},
            {QStringLiteral("gemini-3.5-flash"), QStringLiteral("Gemini 3.5 Flash"), T::balanced, 1.50, 9.00, false, false},
            {QStringLiteral("gemini-2.5-pro"), QStringLiteral("Gemini 2.5 Pro"), T::expensive, 1.25, 10.00, false, false},
        };
        c.models[AIProvider::qwen] = {
            {QStringLiteral("qwen-flash"), QStringLiteral("Qwen Flash"), T::cheap, 0.05, 0.40, false, true},
            {QStringLiteral("qwen-plus"), QStringLiteral("Qwen Plus"), T::balanced, 0.32, 1.28, false, false},
            {QStringLiteral("qwen-max"), QStringLiteral("Qwen Max"), T::expensive, 1.00, 3.90, false, false},
        };
        // Each id here must also appear in the provider's model list, since defaultModel returns
        // it without checking.
        c.defaults = {
            {AIProvider::appleOnDevice, QStringLiteral("apple-system-language-model")},
            {AIProvider::claude, QStringLiteral("claude-haiku-4-5")},
            {AIProvider::openai, QStringLiteral("gpt-5.4-mini")},
            {AIProvider::gemini, QStringLiteral("gemini-3.5-flash-lite")},
            {AIProvider::qwen, QStringLiteral("qwen-plus")},
        };
        // This reads c.defaults, so it has to follow the assignment above; before it, the
        // on-device entry would be an empty string.
        c.assistantDefaults = {
            {AIProvider::appleOnDevice, c.defaults.value(AIProvider::appleOnDevice)},
            {AIProvider::claude, QStringLiteral("claude-sonnet-4-6")},
            {AIProvider::openai, QStringLiteral("gpt-5.4")},
            {AIProvider::gemini, QStringLiteral("gemini-2.5-pro")},
            {AIProvider::qwen, QStringLiteral("qwen-max")},
        };
        // Replacements are followed one step only. If a target is retired later, its old entries
        // must be pointed at the newer id, or they end at the provider's default.
        c.legacy = {
            {QStringLiteral("claude-sonnet-4-20250514"), QStringLiteral("claude-sonnet-4-6")},
            {QStringLiteral("gpt-4o"), QStringLiteral("gpt-5.4-mini")},
            {QStringLiteral("gemini-2.0-flash"), QStringLiteral("gemini-3.5-flash-lite")},
        };
        return c;
    }();
    return instance;
}

} // namespace

namespace ModelCatalog {

QList<ModelOption> models(AIProvider provider)
{
    // A provider without a row gives an empty list.
    return catalog().models.value(provider);
}

QString defaultModel(AIProvider provider)
{
    const Catalog& c = catalog();
    if (auto it = c.defaults.constFind(provider); it != c.defaults.cend())
        return *it;
    // Reached only for a provider with no entry in the defaults; the first listed model then
    // counts, so row order matters here. With no models either, the result is an empty string.
    const QList<ModelOption> options = c.models.value(provider);
    return options.isEmpty() ? QString() : options.first().id;
}

bool isKnownModel(const QString& id, AIProvider provider)
{
    const QList<ModelOption> options = catalog().models.value(provider);
    return std::any_of(options.cbegin(), options.cend(),
                       [&](const ModelOption& option) { return option.id == id; });
}

QString normalizedModel(const QString& id, AIProvider provider)
{
    if (isKnownModel(id, provider))
        return id;
    const Catalog& c = catalog();
    // The replacement must belong to the requested provider. "gpt-4o" becomes "gpt-5.4-mini" for
    // openai, but for claude that id is not served and the result is "claude-haiku-4-5".
    if (auto it = c.legacy.constFind(id); it != c.legacy.cend() && isKnownModel(*it, provider))
        return *it;
    return ModelCatalog::defaultModel(provider);
}

QString assistantDefaultModel(AIProvider provider)
{
    return catalog().assistantDefaults.value(provider);
}

QString assistantModel(AIProvider provider, const QString& selectedModel,
                       const std::optional<QString>& stored)
{
    // A stored choice is accepted whatever its tier, so a user may deliberately pick a cheap model
    // for the assistant.
    if (stored && isKnownModel(*stored, provider))
        return *stored;
    const QList<ModelOption> options = catalog().models.value(provider);
    for (const ModelOption& option : options) {
        if (option.id != selectedModel)
            continue;
        // For openai, a selected "gpt-5.5" is expensive and is kept, while "gpt-5.4-mini" is cheap
        // and gives way to "gpt-5.4".
        if (option.tier == ModelTier::balanced || option.tier == ModelTier::expensive)
            return selectedModel;
        // The id has been found and its tier is too low, so the rest of the list need not be
        // searched. A selected id that is not listed ends at the same default.
        break;
    }
    return ModelCatalog::assistantDefaultModel(provider);
}

} // namespace ModelCatalog

} // namespace kestrelink
