#include "app/capture/TextCaptureService.h"
#include "tests/support/TestHelpers.h"
#include "tests/textcapture/TextCaptureFakes.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using platform::Clipboard;
using platform::KeySynthesizer;
using platform::RunningApplication;

namespace {

using Result = std::optional<std::optional<QString>>;

class TextCaptureServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clipboard.setContent(userClipboard, kClipboardTool);
        userSnapshot = snapshotOf(clipboard);
        front.front = editor;
        service.captureFrontmostApp();
    }

    // The editor answers Ctrl+C by copying `selection` while it is in front.
    void editorCopiesOnCtrlC(const QString& selection)
    {
        keys.onPress = [this, selection](const KeySynthesizer::Chord& chord) {
            if (chord.key == KeySynthesizer::Key::C && front.front == editor)
                clipboard.copyText(selection, editor.processId);
        };
    }

    // Starts a capture and lets the focused field's answer come back from the reading thread.
    TextCaptureService::SelectionCapture capture()
    {
        result.reset();
        auto handle = service.getSelectedText([this](std::optional<QString> text) { result = text; });
        EXPECT_TRUE(waitUntil([&] { return !service.isReadingFocusedField(); }, 30s));
        return handle;
    }

    std::optional<QString> accessibleSelection()
    {
        std::optional<std::optional<QString>> answer;
        service.selectedTextViaAccessibility([&](std::optional<QString> text) { answer = text; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 30s));
        return answer.value_or(std::nullopt);
    }

    TextCaptureService::SelectionContext selectionContext(qsizetype radius)
    {
        std::optional<TextCaptureService::SelectionContext> answer;
        service.readSelectionContext(radius, [&](TextCaptureService::SelectionContext context) { answer = context; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 30s));
        return answer.value_or(TextCaptureService::SelectionContext{});
    }

    // What the clipboard holds now, looked at by the test (never deferred).
    PasteboardSnapshot clipboardNow()
    {
        const bool deferred = std::exchange(clipboard.deferReads, false);
        PasteboardSnapshot now = snapshotOf(clipboard);
        clipboard.deferReads = deferred;
        return now;
    }

    static constexpr qint64 kClipboardTool = 7777;
    const RunningApplication editor = makeApplication(4242, 0x100, QStringLiteral("Editor"));
    const RunningApplication notes = makeApplication(5151, 0x200, QStringLiteral("Notes"));
    const RunningApplication ourselves =
        makeApplication(QCoreApplication::applicationPid(), 0x300, QStringLiteral("Kestrelink"));
    const QList<Clipboard::Item> userClipboard{
        {{QStringLiteral("text/plain"), QByteArray("the user's clipboard")},
         {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n fake image", 19)},
         {QStringLiteral("application/x-custom"), QByteArray("custom bytes")}}};
    PasteboardSnapshot userSnapshot;

    FakeTextCaptureClock clock;
    FakeFrontApplicationTracker front;
    FakeAccessibilityReader accessibility;
    FakeClipboard clipboard;
    FakeKeySynthesizer keys;
    TextCaptureService service{{front, accessibility, clipboard, keys, clock}};
    Result result;
};

const KeySynthesizer::Chord ctrlC{KeySynthesizer::Key::C, true, false};
const KeySynthesizer::Chord ctrlV{KeySynthesizer::Key::V, true, false};

TEST_F(TextCaptureServiceTest, AccessibilitySelectionIsReturnedWithoutTouchingTheClipboard)
{
    accessibility.selections[editor.processId] = QStringLiteral("selected words");
    const quint64 before = clipboard.changeCount();

    EXPECT_EQ(accessibleSelection(), QStringLiteral("selected words"));
    capture();
    ASSERT_TRUE(result.has_value()) << "an accessibility answer comes at once";
    EXPECT_EQ(*result, QStringLiteral("selected words"));
    EXPECT_EQ(clipboard.changeCount(), before);
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_FALSE(service.hasPendingClipboardRestore());
}

TEST_F(TextCaptureServiceTest, WithoutTrustOrTargetNothingIsReadOrCopied)
{
    accessibility.selections[editor.processId] = QStringLiteral("selected words");
    accessibility.trusted = false;
    EXPECT_EQ(accessibleSelection(), std::nullopt);
    capture();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);

    accessibility.trusted = true;
    front.front.reset();
    front.terminated.insert(editor.processId);
    service.captureFrontmostApp();
    EXPECT_FALSE(service.previousApp().has_value());
    capture();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST_F(TextCaptureServiceTest, CopyFallbackReturnsTheSelectionAndRestoresEveryFormatAfterTwoSeconds)
{
    accessibility.selections[editor.processId] = QString();
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));

    capture();
    EXPECT_FALSE(result.has_value()) << "the copy path waits for the key stroke";
    EXPECT_TRUE(service.isCapturingSelection());
    EXPECT_TRUE(front.activations.isEmpty()) << "the target was already in front";
    clock.advance(40ms);
    // Pressed and released in one go; the window is given 50 ms to copy.
    EXPECT_EQ(keys.events, (QList<FakeKeySynthesizer::Event>{{ctrlC, true}, {ctrlC, false}}));
    EXPECT_FALSE(result.has_value()) << "the copy is read once the window had its time";
    clock.advance(30ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("copied selection"));
    EXPECT_FALSE(service.isCapturingSelection());

    clock.advance(1900ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("copied selection"));
    clock.advance(100ms);
    EXPECT_EQ(clipboardNow(), userSnapshot);
    EXPECT_FALSE(service.hasPendingClipboardRestore());
}

TEST_F(TextCaptureServiceTest, TargetBehindAnotherWindowIsActivatedBeforeTheCopy)
{
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));
    front.front = notes;

    capture();
    ASSERT_EQ(front.activations.size(), 1);
    EXPECT_EQ(front.activations.first(), editor);
    clock.advance(149ms);
    EXPECT_TRUE(keys.events.isEmpty()) << "the copy waits 0.15 s after activation";
    clock.advance(1ms);
    EXPECT_EQ(keys.events.size(), 2);
    clock.advance(100ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("copied selection"));
}

TEST_F(TextCaptureServiceTest, KeyStrokeWaitsUntilTheShortcutsModifiersAreReleased)
{
    keys.keysDown = true;
    capture();
    clock.advance(500ms);
    EXPECT_TRUE(keys.events.isEmpty()) << "Ctrl+C with the user's Alt still held would arrive as Ctrl+Alt+C";
    keys.keysDown = false;
    clock.advance(10ms);
    EXPECT_EQ(keys.events.size(), 2);

    // A modifier that stays down does not block the capture for good.
    clock.advance(2s);
    keys.events.clear();
    keys.keysDown = true;
    capture();
    clock.advance(1990ms);
    EXPECT_TRUE(keys.events.isEmpty());
    clock.advance(20ms);
    EXPECT_EQ(keys.events.size(), 2);
}

TEST_F(TextCaptureServiceTest, NothingCopiedGivesNoTextAndTheUserClipboardComesBackLater)
{
    capture();
    clock.advance(649ms);
    EXPECT_FALSE(result.has_value()) << "the poll gives up only after 0.6 s";
    clock.advance(20ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(clipboard.itemTypes().isEmpty()) << "the clipboard stays empty until the restore";
    clock.advance(2s);
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST_F(TextCaptureServiceTest, EmptyWriteByTheTargetInFrontEndsTheCaptureAtOnce)
{
    keys.onPress = [this](const KeySynthesizer::Chord&) {
        clipboard.setContent({Clipboard::Item{{QStringLiteral("image/png"), QByteArray("img")}}},
                             editor.processId);
    };
    capture();
    clock.advance(60ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    // Not a foreign write, but with no text the stray copy is evicted all the same.
    clock.advance(2s);
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

// Writes by other programs during the copy window are never taken as the selection.
TEST_F(TextCaptureServiceTest, ForeignWritesDuringTheCopyAreRejectedAndTheClipboardRestored)
{
    struct Case {
        const char* name;
        QList<Clipboard::Item> content;
        qint64 owner;
        bool targetInFront;
    };
    const Case cases[] = {
        {"password manager copies text", {{{QStringLiteral("text/plain"), QByteArray("hunter2")}}}, 9999, true},
        {"image from another program", {{{QStringLiteral("image/png"), QByteArray("img")}}}, 9999, false},
        {"empty write while target not in front", {{{QStringLiteral("image/png"), QByteArray("img")}}}, 4242, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(5s);
        clipboard.setContent(userClipboard, kClipboardTool);
        front.front = editor;
        keys.onPress = nullptr;
        capture();
        clock.advance(60ms);
        if (!c.targetInFront)
            front.front = notes;
        clipboard.setContent(c.content, c.owner);
        clock.advance(10ms);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::nullopt);
        clock.advance(2s);
        EXPECT_EQ(clipboardNow(), userSnapshot);
    }
}

TEST_F(TextCaptureServiceTest, RestoreAfterCaptureFollowsWhatHappenedToTheClipboard)
{
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));

    // The user copies something of their own within 2 s: it stays.
    capture();
    clock.advance(100ms);
    ASSERT_EQ(*result, QStringLiteral("copied selection"));
    clock.advance(500ms);
    clipboard.copyText(QStringLiteral("user's new copy"), notes.processId);
    clock.advance(2s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("user's new copy"));

    // Insert within 2 s: the paste restores the clipboard from before the capture 10 s later.
    clipboard.setContent(userClipboard, kClipboardTool);
    capture();
    clock.advance(100ms);
    ASSERT_EQ(*result, QStringLiteral("copied selection"));
    std::optional<bool> pasted;
    service.pasteResult(QStringLiteral("improved text"), [&](bool ok) { pasted = ok; });
    EXPECT_EQ(clipboard.text(), QStringLiteral("improved text"));
    clock.advance(300ms);
    ASSERT_EQ(pasted, true);
    clock.advance(9s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("improved text"));
    clock.advance(1s);
    EXPECT_EQ(clipboardNow(), userSnapshot) << "not the copied selection";

    // Insert after the 2 s restore ran: the restored clipboard is saved and comes back.
    capture();
    clock.advance(3s);
    ASSERT_EQ(clipboardNow(), userSnapshot);
    service.pasteResult(QStringLiteral("improved text"));
    clock.advance(300ms + 10s);
    EXPECT_EQ(clipboardNow(), userSnapshot);

    // The user copies within 10 s after an Insert: no restore.
    service.pasteResult(QStringLiteral("improved text"));
    clock.advance(2s);
    clipboard.copyText(QStringLiteral("copied after insert"), notes.processId);
    clock.advance(10s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("copied after insert"));
}

TEST_F(TextCaptureServiceTest, NewCaptureCancelsThePendingRestoreAndKeepsTheUsersClipboard)
{
    // The first capture copies nothing; its restore (which may evict) is due 2 s after the
    // poll gave up, at 2.65 s.
    capture();
    clock.advance(700ms);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(*result, std::nullopt);
    ASSERT_TRUE(clipboard.itemTypes().isEmpty());

    // A second capture starts before that restore and its copy arrives after it was due.
    clock.advance(1500ms);
    capture();
    clock.advance(500ms);
    EXPECT_TRUE(clipboard.itemTypes().isEmpty()) << "the earlier restore wrote into this capture";
    clipboard.copyText(QStringLiteral("second selection"), editor.processId);
    clock.advance(20ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("second selection"));

    // The clipboard that comes back is the user's, not the empty one the first capture left.
    clock.advance(2s);
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST_F(TextCaptureServiceTest, CancellingDuringTheKeyStrokeRestoresAtOnce)
{
    auto running = capture();
    clock.advance(20ms);
    ASSERT_EQ(keys.events.size(), 2) << "the stroke went out with its release";
    running.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(clipboardNow(), userSnapshot);
    EXPECT_FALSE(service.isCapturingSelection());
    EXPECT_FALSE(running.isRunning());

    // The shell's own clean-up afterwards changes nothing more.
    const quint64 count = clipboard.changeCount();
    service.restoreClipboardAfterCancelledCapture();
    EXPECT_EQ(clipboard.changeCount(), count);
    clock.advance(5s);
    EXPECT_EQ(keys.events.size(), 2);
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST_F(TextCaptureServiceTest, CancellingBeforeOrAfterTheKeyStroke)
{
    // During the activation wait: no key is sent at all.
    front.front = notes;
    auto running = capture();
    clock.advance(100ms);
    running.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_EQ(clipboardNow(), userSnapshot);

    // During the poll: the capture ends early with the clipboard back.
    front.front = editor;
    running = capture();
    clock.advance(200ms);
    EXPECT_FALSE(result.has_value());
    running.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(clipboardNow(), userSnapshot);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // While the copied text is on its way from its owner: the same, and the answer that comes
    // afterwards changes nothing.
    clipboard.deferTextReads = true;
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));
    running = capture();
    clock.advance(100ms);
    ASSERT_EQ(clipboard.pendingTextReads.size(), 1u);
    EXPECT_FALSE(result.has_value());
    running.cancel();
    EXPECT_EQ(result, Result(std::optional<QString>()));
    EXPECT_EQ(clipboardNow(), userSnapshot);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clipboard.answerTextReads();
    clock.advance(5s);
    EXPECT_EQ(result, Result(std::optional<QString>()));
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

// The target owns the changed clipboard and hands its text over at its own pace, away from
// this thread. The capture waits for it at most the copied-text timeout in all; an owner that
// has not answered by then, or whose reader gave up on it, counts as one that copied nothing,
// and its late answer is dropped. The user's clipboard comes back as after any capture.
TEST_F(TextCaptureServiceTest, TheCopiedTextIsWaitedForAtMostItsTimeout)
{
    const milliseconds timeout = TextCaptureService::Timings{}.copiedTextTimeout;
    struct Case {
        const char* name;
        // How long after the read began the owner answers; none: never.
        std::optional<milliseconds> answersAfter;
        // The clipboard's own reader gave up on the owner (its silence, or its limit).
        bool readerGaveUp;
        Result expected;
    };
    const Case cases[] = {
        {"at once", 0ms, false, QStringLiteral("copied selection")},
        {"just within the timeout", timeout - 1ms, false, QStringLiteral("copied selection")},
        {"never", std::nullopt, false, std::optional<QString>()},
        {"the reader gave up first", timeout / 2, true, std::optional<QString>()},
    };
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));
    clipboard.deferTextReads = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(5s);
        clipboard.setContent(userClipboard, kClipboardTool);
        clipboard.textReadLimits.clear();
        capture();
        // The stroke, and the window's time to copy: the text is asked for then.
        clock.advance(TextCaptureService::Timings{}.keyHold);
        ASSERT_EQ(clipboard.pendingTextReads.size(), 1u) << "the copy landed and its text is asked for";
        EXPECT_EQ(clipboard.textReadLimits, std::vector<milliseconds>{timeout}) << "the reader is told the limit too";
        EXPECT_TRUE(service.isCapturingSelection());
        if (c.answersAfter) {
            clock.advance(*c.answersAfter);
            EXPECT_FALSE(result.has_value());
            clipboard.answerTextReads(c.readerGaveUp);
        } else {
            clock.advance(timeout - 1ms);
            EXPECT_FALSE(result.has_value()) << "given up before the timeout";
            clock.advance(1ms);
            ASSERT_TRUE(result.has_value()) << "not given up at the timeout";
            clipboard.answerTextReads();
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_FALSE(service.isCapturingSelection());
        clock.advance(2s);
        EXPECT_EQ(clipboardNow(), userSnapshot);
        EXPECT_FALSE(service.hasPendingClipboardRestore());
    }
}

// The restore after a capture that copied nothing evicts a late stray copy, one without text.
// Whether the copy holds text is asked of its owner away from this thread: the restore happens
// once it has answered, or once it failed to within the copied-text timeout, and not when the
// clipboard changed again meanwhile or a new capture took over.
TEST_F(TextCaptureServiceTest, ALateStrayCopyIsToldByItsTextAskedOfItsOwnerWithinTheTimeout)
{
    const milliseconds timeout = TextCaptureService::Timings{}.copiedTextTimeout;
    const QList<Clipboard::Item> strayImage{{{QStringLiteral("image/png"), QByteArray("img")}}};
    struct Case {
        const char* name;
        QList<Clipboard::Item> strayCopy;
        // What happens while the owner has not answered; the owner answers afterwards.
        std::function<void()> meanwhile;
        bool restored;
    };
    const std::vector<Case> cases{
        {"no text, answered", strayImage, [] {}, true},
        {"no text, never answered", strayImage,
         [&] {
             clock.advance(timeout);
             EXPECT_EQ(clipboardNow(), userSnapshot) << "restored at the timeout";
         },
         true},
        {"text, answered", {{{QStringLiteral("text/plain"), QByteArray("late words")}}}, [] {}, false},
        {"the user copies a picture while the owner answers", strayImage,
         [&] { clipboard.setContent({{{QStringLiteral("image/png"), QByteArray("the user's picture")}}}, notes.processId); },
         false},
        {"a new capture starts", strayImage,
         [&] {
             capture();
             EXPECT_FALSE(service.hasPendingClipboardRestore()) << "the earlier restore was dropped";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(10s);
        clipboard.deferTextReads = false;
        clipboard.setContent(userClipboard, kClipboardTool);
        keys.onPress = nullptr;
        // Nothing copied in time; the editor's copy lands after the poll gave up.
        capture();
        clock.advance(700ms);
        ASSERT_EQ(result, Result(std::optional<QString>()));
        clipboard.setContent(c.strayCopy, editor.processId);
        const PasteboardSnapshot stray = clipboardNow();
        clipboard.deferTextReads = true;
        clock.advance(2s);
        ASSERT_EQ(clipboard.pendingTextReads.size(), 1u) << "the restore asks whether the copy holds text";
        EXPECT_TRUE(service.hasPendingClipboardRestore());
        EXPECT_EQ(clipboardNow(), stray) << "nothing restored before the answer";
        c.meanwhile();
        const PasteboardSnapshot answeredOver = clipboardNow();
        clipboard.answerTextReads();
        if (c.restored)
            EXPECT_EQ(clipboardNow(), userSnapshot);
        else
            EXPECT_EQ(clipboardNow(), answeredOver) << "the restore left the clipboard alone";
        EXPECT_FALSE(service.hasPendingClipboardRestore());
    }
}

// The user's clipboard is read before the copy or the paste replaces it, and its owner may take
// its time: nothing is written until it has answered, a capture cancelled meanwhile leaves the
// clipboard as it was, and a late answer then does nothing.
TEST_F(TextCaptureServiceTest, NothingIsWrittenUntilTheUsersClipboardIsSaved)
{
    clipboard.deferReads = true;
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));
    const int writes = clipboard.writes;
    auto running = capture();
    clock.advance(1s);
    EXPECT_EQ(clipboard.writes, writes);
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_TRUE(running.isRunning());
    running.cancel();
    EXPECT_EQ(result, Result(std::optional<QString>()));
    clipboard.finishReads();
    clock.advance(5s);
    EXPECT_EQ(clipboard.writes, writes);
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_EQ(clipboardNow(), userSnapshot);

    // A capture goes on once the clipboard is saved, and brings it back afterwards.
    capture();
    clipboard.finishReads();
    clock.advance(1s);
    EXPECT_EQ(result, Result(QStringLiteral("copied selection")));
    clock.advance(3s);
    EXPECT_EQ(clipboardNow(), userSnapshot);

    // So does a paste.
    std::optional<bool> pasted;
    service.pasteResult(QStringLiteral("result"), [&](bool ok) { pasted = ok; });
    clock.advance(1s);
    EXPECT_FALSE(pasted.has_value());
    EXPECT_EQ(clipboardNow(), userSnapshot);
    clipboard.finishReads();
    EXPECT_EQ(clipboard.text(), QStringLiteral("result"));
    clock.advance(1s);
    EXPECT_EQ(pasted, true);
    clock.advance(10s);
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST_F(TextCaptureServiceTest, CancelledCaptureCleanupLeavesANewUserCopyAlone)
{
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));
    capture();
    clock.advance(100ms);
    clipboard.copyText(QStringLiteral("user's new copy"), notes.processId);
    service.restoreClipboardAfterCancelledCapture();
    EXPECT_EQ(clipboard.text(), QStringLiteral("user's new copy"));
    EXPECT_FALSE(service.hasPendingClipboardRestore());
}

TEST_F(TextCaptureServiceTest, KeyboardEventsThatCannotBeMadeFailCaptureAndPaste)
{
    keys.canCreateEvents = false;
    capture();
    clock.advance(20ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(clipboardNow(), userSnapshot);

    std::optional<bool> pasted;
    service.pasteResult(QStringLiteral("result text"), [&](bool ok) { pasted = ok; });
    clock.advance(300ms);
    EXPECT_EQ(pasted, false);
    EXPECT_FALSE(service.hasPendingClipboardRestore());
    clock.advance(20s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("result text")) << "left for a manual paste";
    EXPECT_EQ(textCaptureErrorDescription(TextCaptureError::keyboardEventCreationFailed),
              QStringLiteral("Could not synthesize keyboard input."));
}

TEST_F(TextCaptureServiceTest, PastesWithoutATargetLeaveTheTextOnTheClipboard)
{
    editorCopiesOnCtrlC(QStringLiteral("copied selection"));
    capture();
    clock.advance(100ms);
    ASSERT_TRUE(service.hasPendingClipboardRestore());
    front.front.reset();
    front.terminated.insert(editor.processId);
    service.captureFrontmostApp();
    ASSERT_FALSE(service.previousApp().has_value());

    std::optional<bool> pasted;
    service.pasteResult(QStringLiteral("result text"), [&](bool ok) { pasted = ok; });
    EXPECT_EQ(pasted, false);
    EXPECT_EQ(clipboard.text(), QStringLiteral("result text"));
    EXPECT_TRUE(service.hasPendingClipboardRestore()) << "pasteResult leaves the capture state";

    pasted.reset();
    service.pasteDictation(QStringLiteral("transcript"), [&](bool ok) { pasted = ok; });
    EXPECT_EQ(pasted, false);
    EXPECT_EQ(clipboard.text(), QStringLiteral("transcript"));
    EXPECT_FALSE(service.hasPendingClipboardRestore()) << "pasteDictation resets it";
    EXPECT_TRUE(keys.events.size() == 2) << "no Ctrl+V without a target";
}

TEST_F(TextCaptureServiceTest, PastesActivateTheTargetAndOnlyTheResultRestoresTheClipboard)
{
    front.front = ourselves;
    std::optional<bool> pasted;
    service.pasteDictation(QStringLiteral("transcript"), [&](bool ok) { pasted = ok; });
    ASSERT_EQ(front.activations.size(), 1);
    EXPECT_EQ(front.activations.first(), editor);
    clock.advance(199ms);
    EXPECT_TRUE(keys.events.isEmpty()) << "Ctrl+V waits 0.2 s after activation";
    clock.advance(60ms);
    EXPECT_EQ(pasted, true);
    EXPECT_EQ(keys.events, (QList<FakeKeySynthesizer::Event>{{ctrlV, true}, {ctrlV, false}}));
    clock.advance(30s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("transcript"));

    clipboard.setContent(userClipboard, kClipboardTool);
    service.pasteResult(QStringLiteral("result"));
    clock.advance(260ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("result"));
    clock.advance(10s);
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST_F(TextCaptureServiceTest, TerminalsGetTheirOwnKeysAndNeverCtrlC)
{
    const auto konsole = makeApplication(3131, 0x400, QStringLiteral("konsole"));
    const auto xterm = makeApplication(3232, 0x500, QStringLiteral("XTerm"));
    const KeySynthesizer::Chord ctrlShiftC{KeySynthesizer::Key::C, true, true};
    const KeySynthesizer::Chord ctrlShiftV{KeySynthesizer::Key::V, true, true};

    front.front = konsole;
    service.captureFrontmostApp();
    capture();
    clock.advance(60ms);
    ASSERT_FALSE(keys.events.isEmpty());
    EXPECT_EQ(keys.events.first().chord, ctrlShiftC);
    clock.advance(3s);
    keys.events.clear();
    service.pasteDictation(QStringLiteral("transcript"));
    clock.advance(300ms);
    ASSERT_FALSE(keys.events.isEmpty());
    EXPECT_EQ(keys.events.first().chord, ctrlShiftV);

    // A terminal whose Ctrl+Shift+C still reaches the program as Ctrl+C gets no copy key.
    keys.events.clear();
    front.front = xterm;
    service.captureFrontmostApp();
    capture();
    clock.advance(60ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(keys.events.isEmpty());

    // The window that receives the keys decides, not the remembered target: the editor
    // could not be brought forward and a terminal is still in front.
    clock.advance(3s);
    front.front = editor;
    service.captureFrontmostApp();
    front.front = konsole;
    front.activationTakesEffect = false;
    front.activations.clear();
    capture();
    ASSERT_EQ(front.activations.size(), 1);
    clock.advance(200ms);
    ASSERT_FALSE(keys.events.isEmpty());
    EXPECT_EQ(keys.events.first().chord, ctrlShiftC);
}

TEST_F(TextCaptureServiceTest, PasteTargetIsTheLastOtherApplicationWhileWeAreInFront)
{
    front.bringToFront(notes);
    front.bringToFront(ourselves);
    EXPECT_EQ(service.lastActiveApp(), notes) << "our own activation is not tracked";
    service.captureFrontmostApp();
    EXPECT_EQ(service.previousApp(), notes);

    front.terminated.insert(notes.processId);
    service.captureFrontmostApp();
    EXPECT_FALSE(service.previousApp().has_value()) << "an application that quit is no target";
}

TEST_F(TextCaptureServiceTest, SelectionContextComesFromTheFocusedField)
{
    const QString value = QStringLiteral("Before the selection. SELECTED. After it.");
    const qsizetype at = value.indexOf(QStringLiteral("SELECTED"));
    accessibility.selections[editor.processId] = QStringLiteral("SELECTED");
    accessibility.fields[editor.processId] = {value, platform::AccessibilityReader::TextRange{at, 8},
                                              QStringLiteral("SELECTED")};
    auto context = selectionContext(5);
    EXPECT_EQ(context.selectedText, QStringLiteral("SELECTED"));
    EXPECT_EQ(context.context, QStringLiteral("ion. SELECTED. Aft"));

    // Without a readable range the selection stands in for its context.
    accessibility.fields[editor.processId].selectedRange.reset();
    context = selectionContext(5);
    EXPECT_EQ(context.context, QStringLiteral("SELECTED"));

    // Without a focused field: the fast path's text twice.
    accessibility.fields.clear();
    context = selectionContext(5);
    EXPECT_EQ(context.selectedText, QStringLiteral("SELECTED"));
    EXPECT_EQ(context.context, QStringLiteral("SELECTED"));

    // Nothing selected anywhere.
    accessibility.selections[editor.processId] = QString();
    accessibility.fields[editor.processId] = {value, std::nullopt, QString()};
    context = selectionContext(5);
    EXPECT_FALSE(context.selectedText.has_value());
    EXPECT_FALSE(context.context.has_value());
}

// Finding the focused object can be slow in a large application: one press asks once, for
// the fast path, the copy route and the context alike.
TEST_F(TextCaptureServiceTest, ACaptureLooksUpTheFocusedObjectOnce)
{
    accessibility.selections[editor.processId] = QString();
    accessibility.fields[editor.processId] = {QStringLiteral("nothing selected"), std::nullopt, QString()};
    editorCopiesOnCtrlC(QStringLiteral("copied"));
    const int before = accessibility.lookups;
    EXPECT_FALSE(accessibleSelection().has_value());
    capture();
    clock.advance(1s);
    EXPECT_EQ(result, Result(QStringLiteral("copied")));
    selectionContext(TextCaptureService::contextRadius);
    EXPECT_EQ(accessibility.lookups, before + 1);

    // The next press asks again: the focus may have moved meanwhile.
    service.captureFrontmostApp();
    accessibleSelection();
    EXPECT_EQ(accessibility.lookups, before + 2);
}

// An application that hangs holds up no one: each question to its field is answered as
// unreadable once the answer timeout passes (the event loop running all along), the capture
// goes on by copying, and the answer that comes late is dropped.
TEST_F(TextCaptureServiceTest, AFieldThatDoesNotAnswerCountsAsUnreadable)
{
    const milliseconds timeout = TextCaptureService::Timings{}.focusedFieldAnswerTimeout;
    accessibility.selections[editor.processId] = QStringLiteral("selected words");
    accessibility.fields[editor.processId] = {QStringLiteral("selected words"),
                                              platform::AccessibilityReader::TextRange{0, 14},
                                              QStringLiteral("selected words")};
    editorCopiesOnCtrlC(QStringLiteral("copied words"));
    accessibility.holdAnswers();
    auto release = qScopeGuard([this] { accessibility.releaseAnswers(); });

    std::optional<std::optional<QString>> selection;
    std::optional<TextCaptureService::SelectionContext> context;
    service.selectedTextViaAccessibility([&](std::optional<QString> text) { selection = text; });
    service.readSelectionContext(5, [&](TextCaptureService::SelectionContext answer) { context = answer; });
    result.reset();
    auto running = service.getSelectedText([this](std::optional<QString> text) { result = text; });
    spinEventLoop(200ms);
    EXPECT_FALSE(selection.has_value());
    EXPECT_FALSE(context.has_value());
    EXPECT_TRUE(running.isRunning());
    EXPECT_TRUE(service.isReadingFocusedField());

    clock.advance(timeout);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(*selection, std::nullopt);
    ASSERT_TRUE(context.has_value());
    EXPECT_FALSE(context->selectedText.has_value());
    EXPECT_FALSE(service.isReadingFocusedField());
    clock.advance(1s);
    EXPECT_EQ(result, Result(QStringLiteral("copied words"))) << "the copy stands in for the field";

    release.dismiss();
    accessibility.releaseAnswers();
    spinEventLoop(200ms);
    EXPECT_EQ(*selection, std::nullopt) << "a late answer changes nothing";
    EXPECT_EQ(result, Result(QStringLiteral("copied words")));

    // The next capture reads the field that answers again.
    service.captureFrontmostApp();
    EXPECT_EQ(accessibleSelection(), QStringLiteral("selected words"));
}

// A second press while the field has not answered yet ends that capture with no text, and its
// answer, when it comes, starts nothing.
TEST_F(TextCaptureServiceTest, ACaptureCancelledBeforeTheFieldAnswersEndsWithNothing)
{
    accessibility.selections[editor.processId] = QString();
    editorCopiesOnCtrlC(QStringLiteral("copied words"));
    accessibility.holdAnswers();
    auto release = qScopeGuard([this] { accessibility.releaseAnswers(); });
    result.reset();
    auto running = service.getSelectedText([this](std::optional<QString> text) { result = text; });
    spinEventLoop(100ms);
    running.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    release.dismiss();
    accessibility.releaseAnswers();
    spinEventLoop(200ms);
    clock.advance(5s);
    EXPECT_TRUE(keys.events.isEmpty()) << "no copy after the cancel";
    EXPECT_EQ(clipboardNow(), userSnapshot);
}

TEST(PasteboardSnapshot, KeepsEveryTypeWithDataAndRestoresAnEmptyClipboardAsEmpty)
{
    FakeClipboard clipboard;
    EXPECT_TRUE(snapshotOf(clipboard).isEmpty());
    clipboard.setContent({{{QStringLiteral("text/plain"), QByteArray("a")},
                           {QStringLiteral("text/html"), QByteArray()},
                           {QStringLiteral("image/png"), QByteArray("png")}},
                          {{QStringLiteral("text/uri-list"), QByteArray()}}},
                         1);
    const auto snapshot = snapshotOf(clipboard);
    ASSERT_EQ(snapshot.items.size(), 1) << "the item without data is dropped";
    EXPECT_EQ(snapshot.items.first().keys(),
              (QStringList{QStringLiteral("image/png"), QStringLiteral("text/plain")}));

    PasteboardSnapshot{}.restore(clipboard);
    EXPECT_TRUE(clipboard.items.isEmpty());
    snapshot.restore(clipboard);
    EXPECT_EQ(snapshotOf(clipboard), snapshot);
}

} // namespace
