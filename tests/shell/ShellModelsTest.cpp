/*
 * Checks the shell's models, which get what they need as arguments: the status menu's rows and key
 * equivalents, the meeting pill's geometry and width animation, the quit decisions and the app
 * icon catalogue. Several tests run a table of cases through one function. The menu tests share
 * sampleLabels() as their key table and find rows by title or by a fixed index, so a row added to
 * the menu shifts those indexes. Times are passed in as plain numbers, so no test has to wait.
 */
#include "core/shell/AppIconStyle.h"
#include "core/shell/MeetingPillGeometry.h"
#include "core/shell/MeetingPillModel.h"
#include "core/shell/MenuKeyEquivalent.h"
#include "core/shell/QuitDecision.h"
#include "core/shell/StatusMenuModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <map>

using namespace kestrelink;

namespace {

// A few rows of the stored key-code space with their labels, as the shortcut recorder's
// tables give them.
KeyLabelLookup sampleLabels()
{
    // Static, because the lambda below captures nothing and is called after this function has
    // returned.
    static const std::map<std::uint32_t, QString> labels{
        {40, QStringLiteral("K")},  {18, QStringLiteral("1")},  {49, QStringLiteral("Space")},
        {36, QStringLiteral("↩")},  {123, QStringLiteral("←")}, {96, QStringLiteral("F5")},
        {43, QStringLiteral(",")},  {10, QStringLiteral("§")},  {24, QStringLiteral("=")},
        {50, QStringLiteral("`")},  {69, QStringLiteral("+")},  {0, QStringLiteral("A")},
    };
    // shortcutText stays unset here, so the menu model must cope with a lookup that lacks it; the
    // test of whole shortcuts sets its own.
    KeyLabelLookup lookup;
    lookup.label = [](std::uint32_t code) -> std::optional<QString> {
        const auto it = labels.find(code);
        if (it == labels.end())
            return std::nullopt;
        return it->second;
    };
    lookup.isFunctionKey = [](std::uint32_t code) { return code == 96 || code == 97; };
    return lookup;
}

// Modifier bits as a stored shortcut holds them. Expected values use the flags of
// MenuKeyEquivalent instead, so the tests cover the translation too.
constexpr std::uint32_t cmd = HotkeyModifierMask::command;
constexpr std::uint32_t shift = HotkeyModifierMask::shift;
constexpr std::uint32_t opt = HotkeyModifierMask::option;
constexpr std::uint32_t ctrl = HotkeyModifierMask::control;

// Flattens a menu to its titles, with "---" for a separator, so that one comparison checks the
// rows and their order.
QStringList titles(const QList<StatusMenuEntry>& menu)
{
    QStringList result;
    for (const auto& entry : menu)
        result << (entry.isSeparator ? QStringLiteral("---") : entry.title);
    return result;
}

// Returns the first row with this title, as a reference into menu, which must live as long as the
// result is used. A missing title fails the test but does not stop it: the caller goes on with a
// default entry, static so that the reference stays valid.
const StatusMenuEntry& entryTitled(const QList<StatusMenuEntry>& menu, const QString& title)
{
    for (const auto& entry : menu) {
        if (entry.title == title)
            return entry;
    }
    static StatusMenuEntry missing;
    ADD_FAILURE() << "no entry " << title.toStdString();
    return missing;
}

} // namespace

TEST(MenuKeyEquivalent, ShowsOnlyPlainCharactersAndSpaceWithTheirModifiers)
{
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::optional<MenuKeyEquivalent> expected;
    };
    // Letters are expected in lower case: code 40 is labelled "K" and gives 'k'. The 0x4000 bit
    // stands for none of the modifiers shown, so it has to drop out and leave command alone.
    const Case cases[] = {
        {40, ctrl | opt, MenuKeyEquivalent{QLatin1Char('k'), MenuKeyEquivalent::control | MenuKeyEquivalent::option}},
        {18, cmd | shift, MenuKeyEquivalent{QLatin1Char('1'), MenuKeyEquivalent::command | MenuKeyEquivalent::shift}},
        {0, cmd | 0x4000, MenuKeyEquivalent{QLatin1Char('a'), MenuKeyEquivalent::command}},
        {43, cmd, MenuKeyEquivalent{QLatin1Char(','), MenuKeyEquivalent::command}},
        {24, opt, MenuKeyEquivalent{QLatin1Char('='), MenuKeyEquivalent::option}},
        {50, ctrl, MenuKeyEquivalent{QLatin1Char('`'), MenuKeyEquivalent::control}},
        // Space: labelled by its name, shown by its character.
        {49, ctrl | opt, MenuKeyEquivalent{QLatin1Char(' '), MenuKeyEquivalent::control | MenuKeyEquivalent::option}},
        {36, cmd, std::nullopt},          // Return glyph: not ASCII
        {123, cmd, std::nullopt},         // arrow glyph
        {96, cmd, std::nullopt},          // F5: function keys get none
        {96 | 0x10000, cmd, std::nullopt}, // only the low 16 bits name the function key
        {10, cmd, std::nullopt},          // § is not ASCII
        {69, cmd, std::nullopt},          // + is not a menu character
        {77, cmd, std::nullopt},          // no label at all
        {0xFFFFFFFFu, cmd, std::nullopt}, // unset
    };
    const KeyLabelLookup labels = sampleLabels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ(menuKeyEquivalent(c.keyCode, c.modifiers, labels), c.expected);
    }
}

// Without a meeting the menu has ten rows, three of them separators, and each of the other seven
// can be clicked.
TEST(StatusMenuModel, IdleMenuHasTenEntriesInOrder)
{
    StatusMenuInput input;
    input.hasCompletedOnboarding = true;
    input.assistantShortcut = {40, ctrl | opt};
    // This is F5, which has no one-character equivalent. The row for asking about the screen is
    // therefore expected to show none, although its shortcut is set.
    input.screenshotShortcut = {96, cmd};
    input.dictationShortcut = {49, ctrl | opt};
    const auto menu = buildStatusMenuModel(input, sampleLabels());
    EXPECT_EQ(titles(menu), (QStringList{"Open Library", "---", "Open Assistant", "Ask About Screen…",
                                         "Start Dictation", "---", "Settings…", "Check for Updates…",
                                         "---", "Quit Kestrelink"}));
    for (const auto& entry : menu)
        EXPECT_TRUE(entry.isSeparator || entry.enabled) << entry.title.toStdString();
    // The library and settings rows have fixed equivalents, control with L and control with a
    // comma, which come from no field of the input.
    EXPECT_EQ(entryTitled(menu, "Open Library").keyEquivalent,
              (MenuKeyEquivalent{QLatin1Char('l'), MenuKeyEquivalent::control}));
    EXPECT_EQ(entryTitled(menu, "Open Assistant").keyEquivalent,
              (MenuKeyEquivalent{QLatin1Char('k'), MenuKeyEquivalent::control | MenuKeyEquivalent::option}));
    EXPECT_FALSE(entryTitled(menu, "Ask About Screen…").keyEquivalent.has_value());
    EXPECT_EQ(entryTitled(menu, "Start Dictation").keyEquivalent,
              (MenuKeyEquivalent{QLatin1Char(' '), MenuKeyEquivalent::control | MenuKeyEquivalent::option}));
    EXPECT_EQ(entryTitled(menu, "Settings…").keyEquivalent,
              (MenuKeyEquivalent{QLatin1Char(','), MenuKeyEquivalent::control}));
    EXPECT_EQ(entryTitled(menu, "Quit Kestrelink").action, StatusMenuAction::quitApp);
    EXPECT_EQ(entryTitled(menu, "Check for Updates…").symbol, "arrow.triangle.2.circlepath");
}

// A recording puts a status row, a pause toggle and a stop row right after "Open Library", so ten
// entries become thirteen. The status row is a mere label, disabled and without an action.
TEST(StatusMenuModel, RecordingMeetingAddsThreeRowsDisabledWhileStopping)
{
    struct Case {
        bool paused;
        bool stopping;
        QString status;
        QString toggle;
    };
    const Case cases[] = {
        {false, false, "Recording meeting", "Pause Meeting Recording"},
        {true, false, "Meeting recording paused", "Resume Meeting Recording"},
        {false, true, "Recording meeting", "Pause Meeting Recording"},
    };
    for (const Case& c : cases) {
        StatusMenuInput input;
        input.hasCompletedOnboarding = true;
        input.meetingRecording = true;
        input.meetingPaused = c.paused;
        input.meetingStopping = c.stopping;
        const auto menu = buildStatusMenuModel(input, sampleLabels());
        // Must stop the test on failure, since the rows are indexed below and a shorter list would
        // be read past its end.
        ASSERT_EQ(menu.size(), 13);
        EXPECT_EQ(titles(menu).mid(0, 5),
                  (QStringList{"Open Library", c.status, c.toggle, "Stop Meeting Recording", "---"}));
        EXPECT_FALSE(menu[1].enabled);
        EXPECT_EQ(menu[1].action, StatusMenuAction::none);
        // While the recording stops, both commands keep their place, title and action and are only
        // disabled.
        EXPECT_EQ(menu[2].enabled, !c.stopping);
        EXPECT_EQ(menu[3].enabled, !c.stopping);
        EXPECT_EQ(menu[2].action, StatusMenuAction::toggleMeetingPause);
        EXPECT_EQ(menu[3].action, StatusMenuAction::stopMeetingRecording);
    }
}

// The dictation row follows the controller's state and shows its global shortcut, as the
// assistant's rows do.
TEST(StatusMenuModel, DictationRowFollowsTheControllerStateAndShowsItsShortcut)
{
    using M = MenuKeyEquivalent;
    struct Case {
        DictationMenuState state;
        QString title;
        QString symbol;
        bool enabled;
        HotkeyChord shortcut;
        std::optional<MenuKeyEquivalent> shown;
    };
    // A completed dictation gives the same row as an idle one, ready to start again. The
    // transcribing case has a shortcut, but on F5, so it shows no equivalent; the error case has
    // no shortcut.
    const Case cases[] = {
        {DictationMenuState::idle, "Start Dictation", "mic", true, {49, ctrl | opt}, M{QLatin1Char(' '), M::control | M::option}},
        {DictationMenuState::recording, "Stop Dictation", "stop.circle", true, {18, cmd | shift}, M{QLatin1Char('1'), M::command | M::shift}},
        {DictationMenuState::transcribing, "Transcribing Dictation…", "waveform", false, {96, ctrl}, std::nullopt},
        {DictationMenuState::error, "Dictation Error", "exclamationmark.triangle", false, {}, std::nullopt},
        {DictationMenuState::completed, "Start Dictation", "mic", true, {40, ctrl}, M{QLatin1Char('k'), M::control}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        StatusMenuInput input;
        input.dictation = c.state;
        input.dictationShortcut = c.shortcut;
        const auto menu = buildStatusMenuModel(input, sampleLabels());
        // Row 4, because the library, a separator and the two assistant rows come first. A meeting
        // would move it down by three.
        const StatusMenuEntry& row = menu[4];
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.enabled, c.enabled);
        EXPECT_EQ(row.action, StatusMenuAction::toggleDirectDictation);
        EXPECT_EQ(row.keyEquivalent, c.shown);
    }
}

// Each global shortcut's row carries its own shortcut whole, whatever the key: an F-key, a named
// key or a key outside the table, which have no one-character equivalent, as much as a letter.
// The library's own commands and an unset shortcut carry none.
TEST(StatusMenuModel, EachGlobalShortcutRowCarriesItsWholeShortcut)
{
    KeyLabelLookup labels = sampleLabels();
    // Writes the raw numbers, so that the text reveals which chord reached the callback: key code
    // 121 with modifiers 0 would give "121/0".
    labels.shortcutText = [](std::uint32_t keyCode, std::uint32_t modifiers) {
        return QStringLiteral("%1/%2").arg(keyCode).arg(modifiers);
    };
    // Neither 121 nor 107 has a label in the sample table. The second code is 65536 + 107 = 65643,
    // so a row that kept only the low 16 bits would fail the comparison.
    const HotkeyChord pageDown{121, cmd | shift};
    const HotkeyChord print{0x10000 + 107, ctrl};
    const HotkeyChord k{40, ctrl | opt};
    // The chord {96, 0} has no modifiers and still counts as set.
    for (const HotkeyChord& assistant : {pageDown, HotkeyChord{96, 0}, print, k}) {
        SCOPED_TRACE(assistant.keyCode);
        StatusMenuInput input;
        input.hasCompletedOnboarding = true;
        input.assistantShortcut = assistant;
        input.dictationShortcut = print;
        const auto menu = buildStatusMenuModel(input, labels);
        const StatusMenuEntry& row = entryTitled(menu, "Open Assistant");
        EXPECT_EQ(row.shortcut, assistant);
        EXPECT_EQ(row.shortcutText, QStringLiteral("%1/%2").arg(assistant.keyCode).arg(assistant.modifiers));
        // Dictation keeps one chord through the loop, so a row that took the assistant's would be
        // noticed in each round but the one where both are the same.
        EXPECT_EQ(entryTitled(menu, "Start Dictation").shortcut, print);
        // Unset: nothing to show.
        EXPECT_FALSE(entryTitled(menu, "Ask About Screen…").shortcut.has_value());
        EXPECT_TRUE(entryTitled(menu, "Ask About Screen…").shortcutText.isEmpty());
        for (const char* own : {"Open Library", "Settings…"}) {
            EXPECT_FALSE(entryTitled(menu, own).shortcut.has_value()) << own;
            EXPECT_TRUE(entryTitled(menu, own).shortcutText.isEmpty()) << own;
        }
    }
}

// Both menus come from one input in which only the onboarding flag changes. Before onboarding is
// done the row already has the action that opens the settings.
TEST(StatusMenuModel, SettingsRowReadsFinishSetupUntilOnboardingIsDone)
{
    StatusMenuInput input;
    input.hasCompletedOnboarding = false;
    const auto before = buildStatusMenuModel(input, sampleLabels());
    EXPECT_EQ(before[6].title, "Finish Setup…");
    EXPECT_EQ(before[6].action, StatusMenuAction::openSettings);
    input.hasCompletedOnboarding = true;
    EXPECT_EQ(buildStatusMenuModel(input, sampleLabels())[6].title, "Settings…");
}

// The first argument says whether a meeting is recorded, the second whether it is paused. The
// accessibility label begins with the program's name in each state, the tooltip only when nothing
// is recorded.
TEST(StatusMenuModel, ItemTextsFollowTheRecording)
{
    EXPECT_EQ(statusItemTexts(false, false).accessibilityLabel, "Kestrelink");
    EXPECT_EQ(statusItemTexts(false, false).tooltip, "Kestrelink");
    EXPECT_EQ(statusItemTexts(true, true).accessibilityLabel, "Kestrelink — meeting recording paused");
    EXPECT_EQ(statusItemTexts(true, true).tooltip, "Meeting recording paused");
    EXPECT_EQ(statusItemTexts(true, false).accessibilityLabel, "Kestrelink — recording meeting");
    EXPECT_EQ(statusItemTexts(true, false).tooltip, "Recording meeting — click to pause or stop");
}

// Seconds are cut, not rounded: 425.9 is 7 × 60 + 5.9 and shows 07:05. There is no hours field, so
// 6000 seconds give 100:00, one character more than 99:59. Negative times and NaN show 00:00.
TEST(MeetingPillGeometry, TimeTextCountsMinutesPastAnHour)
{
    using MeetingPillGeometry::timeText;
    EXPECT_EQ(timeText(0), "00:00");
    EXPECT_EQ(timeText(425.9), "07:05");
    EXPECT_EQ(timeText(3599.99), "59:59");
    EXPECT_EQ(timeText(3600), "60:00");
    EXPECT_EQ(timeText(4500), "75:00");
    EXPECT_EQ(timeText(6000), "100:00");
    EXPECT_EQ(timeText(-3), "00:00");
    EXPECT_EQ(timeText(std::numeric_limits<double>::quiet_NaN()), "00:00");
}

TEST(MeetingPillGeometry, MeasuresFollowTheFixedLayout)
{
    namespace G = MeetingPillGeometry;
    EXPECT_EQ(G::recordingWidth(33.2), 81.0); // ceil(33.2 + 39 + 8)
    // The item is 2 wider than the width it is given; 26 is the idle width.
    EXPECT_EQ(G::itemWidth(26), 28.0);
    // The pill keeps 1 free on each side: 81 − 2 = 79 wide and 22 − 2 = 20 high. At height 30 the
    // cap leaves 30 − 24 = 6, split evenly, which puts the top at 3.
    EXPECT_EQ(G::pillRect(81, 22), QRectF(1, 1, 79, 20));
    EXPECT_EQ(G::pillRect(81, 30), QRectF(1, 3, 79, 24)); // height capped at 24
    EXPECT_EQ(G::pillRect(10, 22).width(), 24.0);         // never narrower than 24
    // Glyph, dot and text are centred vertically in a height of 22: (22 − 18) / 2 = 2, (22 − 3) /
    // 2 = 9.5 and (22 − 14) / 2 = 4.
    EXPECT_EQ(G::glyphRect(22), QRectF(4, 2, 18, 18));
    EXPECT_EQ(G::dotRect(22), QRectF(29, 9.5, 3, 3));
    EXPECT_DOUBLE_EQ(G::textTop(22, 14), 4.0);

    // The values follow 1 − (1 − t / 0.28)³, fast at first and slow at the end: after half the
    // time 0.875 of the way is done. Later times stay at 1, and reduced motion is at 1 from the
    // start.
    EXPECT_DOUBLE_EQ(G::animationProgress(0, false), 0.0);
    EXPECT_NEAR(G::animationProgress(0.14, false), 0.875, 1e-12); // 1 - 0.5^3
    EXPECT_DOUBLE_EQ(G::animationProgress(0.28, false), 1.0);
    EXPECT_DOUBLE_EQ(G::animationProgress(5, false), 1.0);
    EXPECT_DOUBLE_EQ(G::animationProgress(0, true), 1.0);

    // With reduced motion the time has no effect: the alpha is 0.55 times the first argument, so
    // 0.5 gives 0.275 even at 123 seconds. With motion it starts from 0.65 and reaches 0.90 at the
    // top of the sine.
    EXPECT_DOUBLE_EQ(G::dotAlpha(1, 0, true), 0.55);
    EXPECT_DOUBLE_EQ(G::dotAlpha(0.5, 123, true), 0.275);
    EXPECT_DOUBLE_EQ(G::dotAlpha(1, 0, false), 0.65);
    EXPECT_NEAR(G::dotAlpha(1, std::numbers::pi / 4.8, false), 0.90, 1e-9); // sin(2.4 t) = 1
    EXPECT_DOUBLE_EQ(G::textAlpha(1, true), 0.72);
    EXPECT_DOUBLE_EQ(G::textAlpha(1, false), 0.95);

    const QRectF pill(1, 1, 79, 20);
    const auto start = G::sheen(0, pill, 1);
    EXPECT_DOUBLE_EQ(start.alpha, 0.0);
    EXPECT_EQ(start.rect, QRectF(27, 19, 15, 1));
    const auto middle = G::sheen(1.4, pill, 1);
    EXPECT_NEAR(middle.alpha, 0.35, 1e-9);
    EXPECT_NEAR(middle.rect.x(), 27 + 0.5 * (80 - 44), 1e-9);
    EXPECT_NEAR(G::sheen(2.8 + 1.4, pill, 1).rect.x(), middle.rect.x(), 1e-9);
}

TEST(MeetingPillGeometry, NextRedrawIsWhenTheShownSecondTurns)
{
    using namespace std::chrono_literals;
    struct Case {
        double elapsed;
        std::chrono::milliseconds wait;
    };
    // The wait is what is left of the shown second, in whole milliseconds and at least 1: at
    // 59.9995 only half a millisecond is left, and a wait of 0 would wake before the text turns.
    // Negative times and NaN wait a full second.
    const Case cases[] = {
        {0.0, 1000ms}, {5.25, 750ms}, {59.9995, 1ms}, {3599.999, 1ms}, {-3.0, 1000ms},
        {std::numeric_limits<double>::quiet_NaN(), 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        const auto wait = MeetingPillGeometry::untilTimeTextChanges(c.elapsed);
        EXPECT_EQ(wait, c.wait);
        // After the wait the text really shows the next second.
        if (std::isfinite(c.elapsed) && c.elapsed >= 0) {
            // For 5.25 the wait of 750 ms leads to 6.0, and the text goes from 00:05 to 00:06.
            // Negative times and NaN are left out, as their text is still 00:00 after the wait.
            EXPECT_NE(MeetingPillGeometry::timeText(c.elapsed + wait.count() / 1000.0),
                      MeetingPillGeometry::timeText(c.elapsed));
        }
    }
}

// The pill shows at the top centre of the screen, and steps beside (or under) a panel that
// opens there, never covering it; a panel that covers the screen leaves it no place.
TEST(MeetingPillGeometry, TheWindowKeepsClearOfThePanels)
{
    // Without a panel in the way the pill is centred at x (1280 − 90) / 2 = 595, and the margin of
    // 6 passed below puts its top at 24 + 6 = 30.
    const QRect area(0, 24, 1280, 696);
    const QSize pill(90, 26);
    const int gap = 8;
    // The right side is tried first, then the left, then below. A panel from 304 to 1254 would put
    // the pill at 1262, and 1262 + 90 = 1352 passes the screen's edge at 1280, so it goes left, to
    // 304 − 8 − 90 = 206. A panel from 40 to 1240 leaves neither side, so the pill goes under it,
    // at 24 + 100 + 8 = 132.
    const struct {
        const char* name;
        QList<QRect> panels;
        std::optional<QRect> place;
    } cases[] = {
        {"no panel", {}, QRect(595, 30, 90, 26)},
        {"a panel on another screen", {QRect(1280 + 304, 24, 672, 400)}, QRect(595, 30, 90, 26)},
        {"a panel further down", {QRect(400, 300, 400, 200)}, QRect(595, 30, 90, 26)},
        {"the assistant's panel", {QRect(304, 24, 672, 400)}, QRect(976 + gap, 30, 90, 26)},
        {"a panel just touching the pill's margin", {QRect(500, 24, 300, 1)}, QRect(800 + gap, 30, 90, 26)},
        {"the dictation band and its card", {QRect(540, 24, 200, 32), QRect(440, 56, 400, 120)},
         QRect(840 + gap, 30, 90, 26)},
        {"no room on the right", {QRect(304, 24, 950, 200)}, QRect(304 - gap - 90, 30, 90, 26)},
        {"no room on either side", {QRect(40, 24, 1200, 100)}, QRect(595, 124 + gap, 90, 26)},
        {"the region picker over the whole screen", {QRect(0, 0, 1280, 720)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QRect> place = MeetingPillGeometry::windowPlacement(pill, area, 6, c.panels, gap);
        EXPECT_EQ(place, c.place);
        if (!place)
            continue;
        EXPECT_TRUE(area.contains(*place));
        // Grows the pill by 7 on each side, one less than the gap, so that a panel exactly one gap
        // away does not count as touching.
        for (const QRect& panel : c.panels)
            EXPECT_FALSE(place->adjusted(-gap + 1, -gap + 1, gap - 1, gap - 1).intersects(panel));
    }
}

// The callback reports the item's width, 2 more than the pill's target, once for each new target
// and not for each step of the animation. Times are in seconds.
TEST(MeetingPillModel, WidthAnimatesOnStartStopAndWhenTheTextWidens)
{
    MeetingPillModel model;
    QList<double> requested;
    model.onWidthChange = [&](double width) { requested << width; };

    model.update(true, false, 81, 10.0);
    EXPECT_EQ(requested, QList<double>{83});
    EXPECT_DOUBLE_EQ(model.animatedWidth(10.0, false), 26.0);
    // At 0.14 seconds the easing stands at 0.875, so the pill is 26 + 48.125 = 74.125 wide on its
    // way from 26 to 81.
    EXPECT_NEAR(model.animatedWidth(10.14, false), 26 + 0.875 * 55, 1e-9);
    EXPECT_DOUBLE_EQ(model.animatedWidth(11.0, false), 81.0);
    EXPECT_DOUBLE_EQ(model.animatedWidth(10.0, true), 81.0); // reduced motion: no animation

    // Pausing keeps the width and asks for nothing.
    model.update(true, true, 81, 12.0);
    EXPECT_EQ(requested.size(), 1);
    EXPECT_TRUE(model.paused());

    // Same text width: nothing; a wider text at 100 minutes: a new animation from 81.
    model.tick(81, 13.0);
    EXPECT_EQ(requested.size(), 1);
    model.tick(88, 14.0);
    EXPECT_EQ(requested.last(), 90.0);
    EXPECT_DOUBLE_EQ(model.previousWidth(), 81.0);
    // At the moment of the change the old width still holds, so the pill grows from 81 to 88
    // without a jump.
    EXPECT_DOUBLE_EQ(model.animatedWidth(14.0, false), 81.0);

    // Stopping goes back to the idle width of 26 and asks for 28, whatever text width is passed
    // along.
    model.update(false, false, 88, 20.0);
    EXPECT_EQ(requested.last(), 28.0);
    EXPECT_DOUBLE_EQ(model.targetWidth(), 26.0);
    // Ticks while idle change nothing.
    model.tick(120, 21.0);
    // The three requests are 83 at the start, 90 for the wider text and 28 at the stop.
    EXPECT_EQ(requested.size(), 3);
}

// A start in progress outranks a recording, so both rows with starting set expect the same
// replies. An ordinary quit is then cancelled, while a forced one waits for the start.
TEST(QuitDecision, GuardTable)
{
    struct Case {
        bool starting;
        bool recording;
        QuitReply reply;
        ForcedQuitStep forced;
    };
    const Case cases[] = {
        {false, false, QuitReply::now, ForcedQuitStep::quitNow},
        {false, true, QuitReply::later, ForcedQuitStep::saveMeetingThenQuit},
        {true, false, QuitReply::cancel, ForcedQuitStep::waitForStart},
        {true, true, QuitReply::cancel, ForcedQuitStep::waitForStart},
    };
    for (const Case& c : cases) {
        const QuitSituation situation{c.starting, c.recording};
        EXPECT_EQ(decideQuit(situation), c.reply);
        EXPECT_EQ(decideForcedQuit(situation), c.forced);
    }
}

TEST(AppIconStyle, CatalogueNamesAndStoredValues)
{
    const auto styles = allCases<AppIconStyle>();
    // The catalogue has 5 basic and 20 keyboard styles, and the name lists below are compared in
    // catalogue order, so adding or moving a style means changing this test.
    ASSERT_EQ(styles.size(), 25);
    QStringList basic, keyboard;
    for (AppIconStyle style : styles)
        (isMechanicalAppIconStyle(style) ? keyboard : basic) << appIconDisplayName(style);
    EXPECT_EQ(basic, (QStringList{"Ivory", "Midnight", "Blue Glass", "Lilac", "Tangerine"}));
    ASSERT_EQ(keyboard.size(), 20);
    EXPECT_EQ(keyboard.first(), "Classic Mechanical");
    EXPECT_EQ(keyboard.last(), "Monochrome Flat");
    EXPECT_EQ(appIconAssetName(AppIconStyle::mechanical05), "AppIconMechanical05");
    EXPECT_EQ(appIconDisplayName(AppIconStyle::mechanical05), "Mint Mechanical");
    EXPECT_EQ(appIconPreviewName(AppIconStyle::glass), "AppIconGlassPreview");

    EXPECT_EQ(appIconStyleFromStored(QStringLiteral("mechanical05")), AppIconStyle::mechanical05);
    // Stored names are matched with their exact case. One that matches no style falls back to
    // light, and so does a missing value.
    EXPECT_EQ(appIconStyleFromStored(QStringLiteral("Mechanical01")), AppIconStyle::light);
    EXPECT_EQ(appIconStyleFromStored(QString()), AppIconStyle::light);
    EXPECT_EQ(appIconStyleFromStored(std::nullopt), AppIconStyle::light);
}
