/*
 * Checks the plain rules of the keyboard flow: finding a host app by bundle identifier, deciding
 * whether to go back to it, choosing the text to rephrase and naming the action slots. Tables of
 * inputs run through static or free functions, so a new case is usually a new row. The auto-return
 * test is the one that touches storage: it writes through the keyboard side of the shared suite
 * and reads through the app side.
 */
#include "core/dictation/DictationActionSlot.h"
#include "core/dictation/HostAppCatalog.h"
#include "core/dictation/KeyboardTextTargeting.h"
#include "tests/dictation/SharedSuiteFixture.h"

#include <QSet>
#include <QUrl>

using namespace kestrelink;
using namespace kestrelink::test;

TEST(HostAppCatalogTest, EveryHostReturnsThroughItsOwnScheme)
{
    const auto& entries = HostAppCatalog::entries();
    // Stops here on a wrong count, since the lines below index entry 15 and the last entry. Adding
    // a host means raising 34 here and in the identifier check, and 33 for the schemes.
    ASSERT_EQ(entries.size(), 34);
    EXPECT_EQ(entries.first().bundleIdentifier, QStringLiteral("com.apple.MobileSMS"));
    EXPECT_EQ(entries[15].app.name, QStringLiteral("Teams"));
    EXPECT_EQ(entries.last().bundleIdentifier, QStringLiteral("com.kestrelink.qa.keyboardhost"));
    EXPECT_EQ(entries.last().app, (HostApp{QStringLiteral("kestrelink-qa-host://"), QStringLiteral("Keyboard flow test")}));

    QSet<QString> identifiers;
    QSet<QString> schemes;
    for (const auto& entry : entries) {
        // Two entries that differ only in case would collapse here and leave the set short; the
        // lookup's lower-case fallback could not tell them apart.
        identifiers.insert(entry.bundleIdentifier.toLower());
        // Strict parsing keeps QUrl from repairing a malformed address, which would let a typing
        // error in the catalog pass.
        const QUrl url(entry.app.returnURL, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << qPrintable(entry.app.returnURL);
        EXPECT_FALSE(url.scheme().startsWith(QStringLiteral("http"))) << qPrintable(entry.app.returnURL);
        schemes.insert(url.scheme());
    }
    EXPECT_EQ(identifiers.size(), 34) << "identifiers differ even regardless of case";
    EXPECT_EQ(schemes.size(), 33) << "only the two WhatsApp identifiers share an address";
    EXPECT_EQ(HostAppCatalog::app(QStringLiteral("com.whatsapp.WhatsApp")),
              HostAppCatalog::app(QStringLiteral("net.whatsapp.WhatsApp")));
}

TEST(HostAppCatalogTest, LookupTrimsAndFallsBackToLowerCase)
{
    const HostApp messages = HostAppCatalog::entries().first().app;
    // Whole identifiers are looked up: the row ending in .extension finds nothing, although
    // matchesBundleIdentifier below does accept such a child of its base.
    const std::pair<std::optional<QString>, std::optional<HostApp>> cases[] = {
        {QStringLiteral("com.apple.MobileSMS"), messages},
        {QStringLiteral(" \tcom.apple.MobileSMS\n"), messages},
        {QStringLiteral("COM.APPLE.MOBILESMS"), messages},
        {QStringLiteral(" notion.ID "), HostApp{QStringLiteral("notion://"), QStringLiteral("Notion")}},
        {QStringLiteral("com.apple.MobileSMS.extension"), std::nullopt},
        {QStringLiteral("com.example.unknown"), std::nullopt},
        {QStringLiteral(" \n"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(HostAppCatalog::app(identifier), expected) << qPrintable(identifier.value_or(QStringLiteral("(none)")));
}

TEST(HostReturnPolicyTest, IdentifiersRecencyAndReturn)
{
    // A base matches itself and what continues it after a dot, regardless of case. So
    // mobilenotes.widget matches mobilenotes while mobilenotesx does not, and an empty base does
    // not match even an empty identifier.
    const std::tuple<const char*, const char*, bool> identifiers[] = {
        {"com.apple.mobilenotes", "com.apple.mobilenotes", true},
        {"com.apple.mobilenotes.widget", "com.apple.mobilenotes", true},
        {"COM.Apple.MobileNotes.Widget", "com.apple.MOBILENOTES", true},
        {"com.apple.mobilenotesx", "com.apple.mobilenotes", false},
        {"com.apple", "com.apple.mobilenotes", false},
        {"com.apple.mobilenotes", "", false},
        {"", "", false},
    };
    for (const auto& [identifier, base, expected] : identifiers)
        EXPECT_EQ(HostReturnPolicy::matchesBundleIdentifier(QString::fromLatin1(identifier), QString::fromLatin1(base)),
                  expected)
            << identifier << " / " << base;

    // One instant serves all three checks, so the distances are exact: 5000 ms ago still counts as
    // recent, 5100 ms does not. A time in the future counts as recent too.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(HostReturnPolicy::isRecent(now.addMSecs(-5000), now));
    EXPECT_FALSE(HostReturnPolicy::isRecent(now.addMSecs(-5100), now));
    EXPECT_TRUE(HostReturnPolicy::isRecent(now.addSecs(60), now));

    // A return needs both flags false and a count above zero; each row below breaks just one of
    // these.
    EXPECT_TRUE(HostReturnPolicy::shouldReturn(false, false, 1));
    for (const auto& [first, second, count] : {std::tuple{true, false, 1}, {false, true, 1}, {false, false, 0}, {false, false, -1}})
        EXPECT_FALSE(HostReturnPolicy::shouldReturn(first, second, count)) << first << second << count;
    EXPECT_EQ(HostReturnPolicy::recencyWindow, 5.0);
}

class AutoReturnTest : public SharedSuiteTest {};

TEST_F(AutoReturnTest, OnUnlessTheOtherSideStoredTrue)
{
    // The key records the disabled state, so with nothing stored auto-return is on.
    const QString key = HostReturnPolicy::autoReturnDisabledKey();
    EXPECT_EQ(key, QStringLiteral("keyboard.autoReturnDisabled"));
    EXPECT_TRUE(HostReturnPolicy::isAutoReturnEnabled(appSide));
    // Only the stored boolean true turns it off. The text YES and the integer 1 have other types
    // and leave it on.
    const std::pair<QVariant, bool> cases[] = {
        {true, false}, {false, true}, {QStringLiteral("YES"), true}, {1, true}};
    for (const auto& [value, enabled] : cases) {
        keyboardSide.set(key, value);
        EXPECT_EQ(HostReturnPolicy::isAutoReturnEnabled(appSide), enabled) << qPrintable(value.toString());
    }
}

TEST(KeyboardTextTargetingTest, SelectionOrTheLastSentenceBeforeTheCursor)
{
    struct Case {
        const char* name;
        std::optional<QString> before;
        std::optional<QString> selection;
        std::optional<RephraseTarget> expected;
    };
    // The number counts characters as the user sees them, back from the cursor, including trailing
    // blanks that the text itself drops: "Second line" and two blanks give 11 + 2 = 13. In the
    // emoji row the family, the four characters of " ok ", the thumb and the CR LF pair give 1 + 4
    // + 1 + 1 = 7. A selection is kept untrimmed and counts 0.
    const Case cases[] = {
        {"a selection as it stands", QStringLiteral("ignored."), QStringLiteral("  Picked text "),
         RephraseTarget{QStringLiteral("  Picked text "), 0, true}},
        {"a blank selection", QStringLiteral("Hello there. How are you"), QStringLiteral(" \n"),
         RephraseTarget{QStringLiteral("How are you"), 11, false}},
        {"after a line feed, trailing blanks deleted", QStringLiteral("First line\nSecond line  "), std::nullopt,
         RephraseTarget{QStringLiteral("Second line"), 13, false}},
        {"the closing period is no boundary", QStringLiteral("Hello."), std::nullopt,
         RephraseTarget{QStringLiteral("Hello."), 6, false}},
        {"a question mark before the last character is", QStringLiteral("Is it true?!"), std::nullopt,
         RephraseTarget{QStringLiteral("!"), 1, false}},
        {"carriage return and line feed: one character, no boundary", QStringLiteral("One\r\nTwo"), std::nullopt,
         RephraseTarget{QStringLiteral("One\r\nTwo"), 7, false}},
        {"a line feed alone is a boundary", QStringLiteral("One\nTwo"), std::nullopt,
         RephraseTarget{QStringLiteral("Two"), 3, false}},
        {"emoji count once", QStringLiteral("Done! 👨‍👩‍👧 ok 👍🏽\r\n"), std::nullopt,
         RephraseTarget{QStringLiteral("👨‍👩‍👧 ok 👍🏽"), 7, false}},
        {"only blanks and line breaks", QStringLiteral(" \n\t\r\n "), std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyboardTextTargeting::target(c.before, c.selection), c.expected) << c.name;
}

TEST(DictationActionSlotTest, TitlesOrdinalsAndRawValues)
{
    const std::tuple<DictationActionSlot, const char*, int> slots[] = {
        {DictationActionSlot::left, "Left", 0},
        {DictationActionSlot::top, "Top", 1},
        {DictationActionSlot::bottom, "Bottom", 2},
    };
    for (const auto& [slot, name, position] : slots) {
        EXPECT_EQ(title(slot), QString::fromLatin1(name));
        EXPECT_EQ(ordinal(slot), position);
        EXPECT_EQ(allCases<DictationActionSlot>().indexOf(slot), position);
        EXPECT_EQ(fromRawValue<DictationActionSlot>(rawValue(slot)), slot);
    }
    // Titles are not raw values: Left is refused, as are an unknown and an empty text.
    for (const char* raw : {"Left", "middle", ""})
        EXPECT_EQ(fromRawValue<DictationActionSlot>(QString::fromLatin1(raw)), std::nullopt) << raw;
}
