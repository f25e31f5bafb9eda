/*
 * Pins the provider list, the model catalogs and the rules that turn a stored model id into one
 * that can be used. Ids are matched exactly, including case. An id that is unknown, or known only
 * to another provider, ends at a model of the requested provider, so callers get a usable id
 * rather than an error. Most tests are tables of input and expected output, and their literal ids
 * and prices have to change together with the catalogs.
 */
#include "core/ai/AIProvider.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/catalog/ModelCatalog.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace kestrelink;

TEST(AIProviderTest, RawValuesAndJsonAreExact)
{
    // The on-device provider comes first and the four cloud providers make up the rest of the
    // five.
    EXPECT_EQ(allCases<AIProvider>().first(), AIProvider::appleOnDevice);
    EXPECT_EQ(allCases<AIProvider>().size(), 5);
    EXPECT_FALSE(AIProviders::cloudProviders().contains(AIProvider::appleOnDevice));
    // Lists compare element by element, so this fixes the order of the cloud providers as well as
    // their membership.
    EXPECT_EQ(AIProviders::cloudProviders(),
              (QList<AIProvider>{AIProvider::claude, AIProvider::openai, AIProvider::gemini, AIProvider::qwen}));
    for (AIProvider provider : allCases<AIProvider>()) {
        EXPECT_EQ(fromRawValue<AIProvider>(rawValue(provider)), provider);
        // A key is required exactly for the cloud providers, so a provider added to one side but
        // not the other fails here.
        EXPECT_EQ(requiresAPIKey(provider), AIProviders::cloudProviders().contains(provider));
        // This holds for the on-device provider too: it needs no key but still has a valid https
        // link.
        EXPECT_TRUE(apiKeyURL(provider).isValid());
        EXPECT_EQ(apiKeyURL(provider).scheme(), QStringLiteral("https"));
        // Each provider's default must be in its own catalog, since ids that cannot be kept are
        // replaced by it. An unknown default would turn a repair into another unknown id.
        EXPECT_TRUE(ModelCatalog::isKnownModel(defaultModel(provider), provider));
    }

    // Only the exact stored string is read. Another case, a different name, an empty string, a
    // number and null all give no value, with no fallback at this level.
    const struct {
        QJsonValue json;
        std::optional<AIProvider> expected;
    } cases[] = {
        {QJsonValue(QStringLiteral("apple-on-device")), AIProvider::appleOnDevice},
        {QJsonValue(QStringLiteral("claude")), AIProvider::claude},
        {QJsonValue(QStringLiteral("Claude")), std::nullopt},
        {QJsonValue(QStringLiteral("anthropic")), std::nullopt},
        {QJsonValue(QStringLiteral("")), std::nullopt},
        {QJsonValue(1), std::nullopt},
        {QJsonValue(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawValueFromJson<AIProvider>(c.json), c.expected) << c.json.toString().toStdString();
    EXPECT_EQ(rawValueToJson(AIProvider::appleOnDevice), QJsonValue(QStringLiteral("apple-on-device")));
}

TEST(AIProviderTest, KeyAccountsAndPaths)
{
    // The current and the older account names differ in their prefix and share the provider's name
    // as the ending. Changing either text would make keys stored under it impossible to find.
    EXPECT_EQ(keychainAccount(AIProvider::gemini), QStringLiteral("com.kestrelink.apikey.gemini"));
    EXPECT_EQ(legacyKeychainAccounts(AIProvider::gemini), QStringList{QStringLiteral("com.frisal.apikey.gemini")});
    // Only the path is compared here; the loop in the previous test covers the scheme.
    EXPECT_EQ(apiKeyURL(AIProvider::openai).path(), QStringLiteral("/api-keys"));
    EXPECT_EQ(apiKeyURL(AIProvider::gemini).path(), QStringLiteral("/apikey"));
    EXPECT_EQ(apiKeyURL(AIProvider::appleOnDevice).path(), QStringLiteral("/121115"));
    EXPECT_EQ(defaultModel(AIProvider::claude), QStringLiteral("claude-haiku-4-5"));
    // The stored identifier keeps its form while the shown name speaks of this desktop.
    EXPECT_EQ(rawValue(AIProvider::appleOnDevice), QStringLiteral("apple-on-device"));
    EXPECT_FALSE(displayName(AIProvider::appleOnDevice).contains(QStringLiteral("Apple")));
}

TEST(ModelCatalogTest, NormalizationRepairsStoredIds)
{
    // A known id is kept. A retired id goes to its own replacement, so the dated Sonnet 4 id
    // becomes "claude-sonnet-4-6" and not the provider's default "claude-haiku-4-5". Anything else
    // falls to the default, including "GPT-5.4", which differs from a known id only in case.
    const struct {
        const char* id;
        AIProvider provider;
        const char* expected;
    } cases[] = {
        {"claude-sonnet-5", AIProvider::claude, "claude-sonnet-5"},
        {"claude-sonnet-4-20250514", AIProvider::claude, "claude-sonnet-4-6"},
        {"gemini-2.0-flash", AIProvider::gemini, "gemini-3.5-flash-lite"},
        {"gpt-4o", AIProvider::openai, "gpt-5.4-mini"},
        // A retired id whose replacement belongs to another provider.
        {"gpt-4o", AIProvider::claude, "claude-haiku-4-5"},
        // A transcription model is no text model.
        {"whisper-1", AIProvider::openai, "gpt-5.4-mini"},
        {"", AIProvider::qwen, "qwen-plus"},
        {"GPT-5.4", AIProvider::openai, "gpt-5.4-mini"},
        {"qwen-max", AIProvider::gemini, "gemini-3.5-flash-lite"},
        {"anything", AIProvider::appleOnDevice, "apple-system-language-model"},
    };
    for (const auto& c : cases) {
        // The provider is part of the question: "gpt-4o" gives "gpt-5.4-mini" under openai but
        // "claude-haiku-4-5" under claude.
        EXPECT_EQ(ModelCatalog::normalizedModel(QString::fromUtf8(c.id), c.provider), QString::fromUtf8(c.expected))
            << c.id << " under " << rawValue(c.provider).toStdString();
    }
}

TEST(ModelCatalogTest, AssistantFollowsOnlyStrongChoices)
{
    // A stored assistant model wins if it belongs to the provider, whatever is selected:
    // "whatever" with a stored "claude-sonnet-5" gives the stored one. A stored id of another
    // provider, or an empty one, is ignored. Then the selection counts, but a light one is raised:
    // "claude-haiku-4-5" becomes "claude-sonnet-4-6", while "claude-opus-4-8" stays. For qwen the
    // default "qwen-plus" is kept as it is.
    const struct {
        AIProvider provider;
        const char* selected;
        std::optional<QString> stored;
        const char* expected;
    } cases[] = {
        {AIProvider::claude, "claude-haiku-4-5", std::nullopt, "claude-sonnet-4-6"},
        {AIProvider::claude, "claude-opus-4-8", std::nullopt, "claude-opus-4-8"},
        {AIProvider::claude, "whatever", QStringLiteral("claude-sonnet-5"), "claude-sonnet-5"},
        {AIProvider::openai, "gpt-5.4-mini", QStringLiteral("claude-sonnet-5"), "gpt-5.4"},
        {AIProvider::openai, "gpt-5.5", QStringLiteral(""), "gpt-5.5"},
        {AIProvider::gemini, "unknown-model", std::nullopt, "gemini-2.5-pro"},
        {AIProvider::qwen, "qwen-plus", std::nullopt, "qwen-plus"},
        {AIProvider::appleOnDevice, "apple-system-language-model", std::nullopt, "apple-system-language-model"},
        {AIProvider::appleOnDevice, "x", QStringLiteral("gpt-5.4"), "apple-system-language-model"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelCatalog::assistantModel(c.provider, QString::fromUtf8(c.selected), c.stored),
                  QString::fromUtf8(c.expected))
            << rawValue(c.provider).toStdString() << " selected " << c.selected;
    }
}

TEST(ModelCatalogTest, PriceLabels)
{
    // Looks an option up by id and returns a copy, so the result does not depend on the list's
    // lifetime.
    auto find = [](AIProvider provider, const char* id) {
        for (const ModelOption& option : ModelCatalog::models(provider)) {
            if (option.id == QString::fromUtf8(id))
                return option;
        }
        // A fatal assertion cannot be used in a lambda that returns a value. This records the
        // failure and hands back an empty option, so the remaining rows still run.
        ADD_FAILURE() << "no model " << id;
        return ModelOption{};
    };
    // Whole dollar amounts have no decimals and others have two, as in "$1 / $3.90 per 1M". The
    // summary repeats the label except where a free tier exists: "gemini-2.5-flash-lite" keeps its
    // prices in the label but shows "Free tier available" as its summary.
    const struct {
        AIProvider provider;
        const char* id;
        const char* priceLabel;
        const char* summary;
    } cases[] = {
        {AIProvider::claude, "claude-haiku-4-5", "$1 / $5 per 1M", "$1 / $5 per 1M"},
        {AIProvider::openai, "gpt-5.4-nano", "$0.20 / $1.25 per 1M", "$0.20 / $1.25 per 1M"},
        {AIProvider::appleOnDevice, "apple-system-language-model", "Included", "Included"},
        {AIProvider::gemini, "gemini-2.5-flash-lite", "$0.10 / $0.40 per 1M", "Free tier available"},
        {AIProvider::gemini, "gemini-2.5-pro", "$1.25 / $10 per 1M", "$1.25 / $10 per 1M"},
        {AIProvider::qwen, "qwen-max", "$1 / $3.90 per 1M", "$1 / $3.90 per 1M"},
    };
    for (const auto& c : cases) {
        const ModelOption option = find(c.provider, c.id);
        EXPECT_EQ(option.priceLabel(), QString::fromUtf8(c.priceLabel)) << c.id;
        EXPECT_EQ(option.pricingSummary(), QString::fromUtf8(c.summary)) << c.id;
    }
}

TEST(DictationModelCatalogTest, MigrationAndRouting)
{
    // The migration flag changes only the exact id "whisper-1", which is a valid choice without it
    // and becomes "gpt-4o-mini-transcribe" with it. Unknown ids go to "apple-on-device" either
    // way. "WHISPER-1" shows that case is not repaired before migrating, and "gpt-5.4" that a text
    // model is no dictation model.
    const struct {
        const char* stored;
        bool needsMigration;
        const char* expected;
    } cases[] = {
        {"whisper-1", false, "whisper-1"},
        {"whisper-1", true, "gpt-4o-mini-transcribe"},
        {"qwen3-asr-flash", true, "qwen3-asr-flash"},
        {"GPT-4O-TRANSCRIBE", false, "apple-on-device"},
        {"GPT-4O-TRANSCRIBE", true, "apple-on-device"},
        {"WHISPER-1", true, "apple-on-device"},
        {"", false, "apple-on-device"},
        {"", true, "apple-on-device"},
        {"gpt-5.4", false, "apple-on-device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictationModelCatalog::migratedModelID(QString::fromUtf8(c.stored), c.needsMigration),
                  QString::fromUtf8(c.expected))
            << "'" << c.stored << "' migration " << c.needsMigration;
    }

    EXPECT_EQ(DictationModelCatalog::provider(QStringLiteral("apple-on-device")), AIProvider::appleOnDevice);
    EXPECT_EQ(DictationModelCatalog::provider(QStringLiteral("qwen3-asr-flash")), AIProvider::qwen);
    EXPECT_EQ(DictationModelCatalog::provider(QStringLiteral("whisper-1")), AIProvider::openai);
    // An id outside the dictation catalog gives no provider, even though the id is a known text
    // model. Unlike migratedModelID(), this lookup does not fall back.
    EXPECT_EQ(DictationModelCatalog::provider(QStringLiteral("gpt-5.4")), std::nullopt);
    const auto options = DictationModelCatalog::options();
    ASSERT_EQ(options.size(), 5);
    // The default model is listed first, so the two must be changed together.
    EXPECT_EQ(options.first().id, DictationModelCatalog::defaultModelID());
    // Each offered option must also pass isKnownModel(), or a choice from the list would be
    // discarded when it is read back. The shown texts must not name another platform.
    for (const DictationModelOption& option : options) {
        EXPECT_TRUE(DictationModelCatalog::isKnownModel(option.id));
        EXPECT_FALSE(option.displayName.contains(QStringLiteral("Apple")));
        EXPECT_FALSE(option.detail.contains(QStringLiteral("Mac")));
    }
}
