/*
 * Pins the JSON form and the value semantics of QuickAction and RephrasePrompt. Each JSON test
 * starts from a valid sample object, breaks one thing in a copy and expects an error whose path
 * names the exact place, such as "[1].buttonColor.blue". Reading is strict about missing keys and
 * wrong types but tolerant of extra keys and of letter case in ids, while writing gives upper-case
 * ids. One bad element fails the whole list, so nothing is dropped silently. The remaining test
 * covers how colour names drive the flags and what counts as equal.
 */
#include "core/assistant/QuickAction.h"
#include "core/assistant/RephrasePrompt.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <limits>

using namespace kestrelink;

namespace {

// Upper case and without braces, 36 characters in all, which is the form the writers produce. The
// tests derive their variants from it: lower case, braced, and cut to 35 characters.
const QString sampleId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

// A complete, readable action whose colour has to match ButtonColor::tealPreset() in name and
// components, because the round-trip test compares the two. Changing a number here breaks that
// check.
QJsonObject sampleAction()
{
    return QJsonObject{
        {QStringLiteral("id"), sampleId},
        {QStringLiteral("name"), QStringLiteral("Summarise")},
        {QStringLiteral("icon"), QStringLiteral("doc.text")},
        {QStringLiteral("prompt"), QStringLiteral("Summarise {selection}")},
        {QStringLiteral("buttonColor"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Teal")},
                     {QStringLiteral("red"), 20},
                     {QStringLiteral("green"), 184},
                     {QStringLiteral("blue"), 166}}},
    };
}

// The id is lower case on purpose, so each successful read of this sample also shows that
// RephrasePrompt accepts ids not in the written form.
QJsonObject samplePrompt()
{
    return QJsonObject{
        {QStringLiteral("id"), sampleId.toLower()},
        {QStringLiteral("name"), QStringLiteral("Improve")},
        {QStringLiteral("instruction"), QStringLiteral("Improve it.")},
        {QStringLiteral("isDefault"), true},
    };
}

// Applies `edit` to the second element of a two-element list.
template <typename Edit>
QJsonArray listWithSecondEdited(const QJsonObject& element, Edit edit)
{
    // The first element stays intact, so an expected path starting with "[1]" shows that the
    // reader got past a good element and reported the index of the bad one. A broken first element
    // could not tell a real index from a constant 0.
    QJsonObject second = element;
    edit(second);
    return QJsonArray{element, second};
}

} // namespace

TEST(QuickActionJsonTest, RoundTripWritesUpperCaseIdsAndReadsEitherCase)
{
    const QList<QuickAction> actions = QuickAction::defaults();
    auto encoded = QuickAction::encodeList(actions);
    ASSERT_TRUE(encoded.has_value());
    const QJsonArray array = QJsonDocument::fromJson(*encoded).array();
    // Asserted rather than expected, since an empty array would let the loop below pass without
    // checking anything.
    ASSERT_EQ(array.size(), 4);
    for (const QJsonValue& value : array) {
        const QString id = value[QStringLiteral("id")].toString();
        // 36 is 32 hex digits plus four hyphens. QUuid's default text form adds braces and would
        // give 38.
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toUpper());
        // QJsonObject returns its keys sorted, so the expected list is alphabetical and says
        // nothing about the order of fields in the type. An added or renamed field fails here.
        EXPECT_EQ(value.toObject().keys(),
                  (QStringList{QStringLiteral("buttonColor"), QStringLiteral("icon"), QStringLiteral("id"),
                               QStringLiteral("name"), QStringLiteral("prompt")}));
    }
    EXPECT_EQ(QuickAction::decodeList(*encoded), actions);

    QJsonObject lower = sampleAction();
    lower[QStringLiteral("id")] = sampleId.toLower();
    auto fromLower = QuickAction::fromJson(lower);
    auto fromUpper = QuickAction::fromJson(sampleAction());
    // Both results are dereferenced next, which needs them to hold a value.
    ASSERT_TRUE(fromLower && fromUpper);
    EXPECT_EQ(*fromLower, *fromUpper);
    EXPECT_EQ(fromUpper->buttonColor, ButtonColor::tealPreset());
}

TEST(QuickActionJsonTest, OneUnreadableActionFailsTheList)
{
    using Edit = std::function<void(QJsonObject&)>;
    // Each edit damages the second element in one way, and path is where the reader must place the
    // error. A missing key and a key of the wrong type both report the path of that key, while
    // damage inside the colour adds a level, as in "[1].buttonColor.red".
    const struct {
        const char* what;
        Edit edit;
        const char* path;
    } cases[] = {
        {"missing colour", [](QJsonObject& o) { o.remove(QStringLiteral("buttonColor")); }, "[1].buttonColor"},
        {"colour without blue",
         [](QJsonObject& o) {
             // toObject() returns a copy, so the changed colour must be stored back into the
             // action or the edit would have no effect.
             QJsonObject color = o[QStringLiteral("buttonColor")].toObject();
             color.remove(QStringLiteral("blue"));
             o[QStringLiteral("buttonColor")] = color;
         },
         "[1].buttonColor.blue"},
        {"null name", [](QJsonObject& o) { o[QStringLiteral("name")] = QJsonValue::Null; }, "[1].name"},
        {"numeric prompt", [](QJsonObject& o) { o[QStringLiteral("prompt")] = 3; }, "[1].prompt"},
        {"braced id", [](QJsonObject& o) { o[QStringLiteral("id")] = QString(QLatin1Char('{') + sampleId + QLatin1Char('}')); }, "[1].id"},
        {"short id", [](QJsonObject& o) { o[QStringLiteral("id")] = sampleId.left(35); }, "[1].id"},
        {"string component",
         [](QJsonObject& o) {
             QJsonObject color = o[QStringLiteral("buttonColor")].toObject();
             // The text "20" holds the same digits as the valid number 20, so this fails only if
             // strings are not converted to numbers.
             color[QStringLiteral("red")] = QStringLiteral("20");
             o[QStringLiteral("buttonColor")] = color;
         },
         "[1].buttonColor.red"},
    };
    for (const auto& c : cases) {
        auto result = QuickAction::listFromJson(listWithSecondEdited(sampleAction(), c.edit));
        // Stops at the first case that unexpectedly reads, because error() below needs a failed
        // result.
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().path, QString::fromUtf8(c.path)) << c.what;
    }

    // An extra key reads as if it were absent.
    QJsonObject extra = sampleAction();
    extra[QStringLiteral("shortcut")] = QStringLiteral("⌘1");
    // The first test shows that the plain sample reads, so equality here means two equal actions
    // and not two equal errors.
    EXPECT_EQ(QuickAction::fromJson(extra), QuickAction::fromJson(sampleAction()));

    // Two different failures: text that is no JSON at all, then valid JSON whose top level is an
    // object instead of an array.
    EXPECT_FALSE(QuickAction::decodeList("not json").has_value());
    EXPECT_FALSE(QuickAction::decodeList(R"({"id":1})").has_value());
}

TEST(QuickActionJsonTest, ColoursThatJsonCannotHoldAreNotWritten)
{
    // Dereferenced without a check, so this relies on sampleAction() being readable.
    QuickAction action = *QuickAction::fromJson(sampleAction());
    // JSON has no infinity, and Qt would write null in its place. The encoder has to refuse the
    // list instead, or the colour would be lost without notice.
    action.buttonColor.green = std::numeric_limits<double>::infinity();
    // A writable action comes first, so the error path must carry index 1, just as when reading.
    auto encoded = QuickAction::encodeList({QuickAction::defaults().first(), action});
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().path, QStringLiteral("[1].buttonColor.green"));

    // Out-of-range components are kept as they are.
    action.buttonColor = {QStringLiteral("Neon"), 300, -5, 0.5};
    // 300 and -5 lie outside 0 to 255 and 0.5 is no whole number, so clamping or rounding in
    // either direction would change the colour compared below. The inner dereference needs the
    // encoding to succeed.
    auto roundTrip = QuickAction::decodeList(*QuickAction::encodeList({action}));
    ASSERT_TRUE(roundTrip.has_value());
    EXPECT_EQ(roundTrip->first().buttonColor, action.buttonColor);
}

TEST(QuickActionTest, ColourFlagsAndIdentity)
{
    const QUuid id = QUuid::createUuid();
    // The last argument chooses the colour: true gives the purple preset and false the default
    // one. Another constructor, used in the table below, takes a colour directly.
    const QuickAction primary(id, QStringLiteral("A"), QStringLiteral("star"), QStringLiteral("p"), true);
    EXPECT_EQ(primary.buttonColor, ButtonColor::purplePreset());
    EXPECT_TRUE(primary.isPrimary());
    EXPECT_EQ(QuickAction(id, QStringLiteral("A"), QStringLiteral("star"), QStringLiteral("p"), false).buttonColor,
              ButtonColor::defaultPreset());

    // Both flags follow the exact, case-sensitive colour name and ignore the components. "Purple"
    // with 1, 2, 3 is still primary, "Default" in pure red is still not custom, and lower-case
    // "default" counts as custom because it is a different name.
    const struct {
        ButtonColor color;
        bool isPrimary;
        bool hasCustomColor;
    } cases[] = {
        {{QStringLiteral("Purple"), 1, 2, 3}, true, true},
        {{QStringLiteral("Default"), 255, 0, 0}, false, false},
        {{QStringLiteral("default"), 128, 128, 128}, false, true},
        {{QStringLiteral("purple"), 155, 123, 212}, false, true},
    };
    for (const auto& c : cases) {
        const QuickAction action(id, QStringLiteral("A"), QStringLiteral("star"), QStringLiteral("p"), c.color);
        EXPECT_EQ(action.isPrimary(), c.isPrimary) << c.color.name.toStdString();
        EXPECT_EQ(action.hasCustomColor(), c.hasCustomColor) << c.color.name.toStdString();
    }

    // Only the id differs, so two actions with the same content are still unequal.
    QuickAction other = primary;
    other.id = QUuid::createUuid();
    EXPECT_NE(other, primary);
    // Equality looks at the components as well as the name, unlike isPrimary(), which goes by the
    // name alone.
    ButtonColor renamedPurple = ButtonColor::purplePreset();
    renamedPurple.red = 0;
    EXPECT_NE(renamedPurple, ButtonColor::purplePreset());

    // Built once per process: the same identifiers every time they are read.
    EXPECT_EQ(QuickAction::defaults(), QuickAction::defaults());
    EXPECT_EQ(QuickAction::defaults().first().name, QStringLiteral("Rephrase"));
    EXPECT_TRUE(QuickAction::defaults().first().isPrimary());
    EXPECT_EQ(QuickAction::iconChoices().size(), 16);
    EXPECT_EQ(ButtonColor::presets().size(), 9);
}

TEST(RephrasePromptJsonTest, StrictListReading)
{
    const QList<RephrasePrompt> defaults = RephrasePrompt::defaults();
    ASSERT_EQ(defaults.size(), 5);
    // Exactly one built-in prompt is the default, and the next check shows that it is the first
    // one.
    EXPECT_EQ(std::count_if(defaults.begin(), defaults.end(), [](const auto& p) { return p.isDefault; }), 1);
    EXPECT_TRUE(defaults.first().isDefault);
    EXPECT_EQ(RephrasePrompt::decodeList(RephrasePrompt::encodeList(defaults)), defaults);
    // QUuid writes lower-case hex digits, so the expected text has to be raised to upper case by
    // hand.
    EXPECT_EQ(RephrasePrompt::listToJson(defaults).first()[QStringLiteral("id")].toString(),
              defaults.first().id.toString(QUuid::WithoutBraces).toUpper());

    auto lowerId = RephrasePrompt::fromJson(samplePrompt());
    ASSERT_TRUE(lowerId.has_value());
    // The sample held the id in lower case and sampleId is upper case. They match because QUuid
    // compares the value and not the text.
    EXPECT_EQ(lowerId->id, QUuid::fromString(sampleId));

    using Edit = std::function<void(QJsonObject&)>;
    // A missing isDefault is an error and is not read as false, and the string "true" is not taken
    // for a boolean.
    const struct {
        const char* what;
        Edit edit;
        const char* path;
    } cases[] = {
        {"no isDefault", [](QJsonObject& o) { o.remove(QStringLiteral("isDefault")); }, "[1].isDefault"},
        {"string isDefault", [](QJsonObject& o) { o[QStringLiteral("isDefault")] = QStringLiteral("true"); }, "[1].isDefault"},
        {"null instruction", [](QJsonObject& o) { o[QStringLiteral("instruction")] = QJsonValue::Null; }, "[1].instruction"},
        {"bad id", [](QJsonObject& o) { o[QStringLiteral("id")] = QStringLiteral("not-a-uuid"); }, "[1].id"},
    };
    for (const auto& c : cases) {
        auto result = RephrasePrompt::listFromJson(listWithSecondEdited(samplePrompt(), c.edit));
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().path, QString::fromUtf8(c.path)) << c.what;
    }
    // As with actions, an unknown key does not stop a prompt from being read and leaves no trace
    // in the result.
    QJsonObject extra = samplePrompt();
    extra[QStringLiteral("version")] = 2;
    EXPECT_EQ(RephrasePrompt::fromJson(extra), RephrasePrompt::fromJson(samplePrompt()));
}
