// The saves a person starts never wait for the disk: with every write of the library index
// held back, as a slow disk holds it, each flow is started where the program starts it (the
// assistant's Insert, the row menu of the open library window, Escape over a dictation's
// recording display, the window's "Import audio…"), returns at once, shows its outcome, and its change reaches
// "library.json" once the write is let through.
#include "app/assistant/AssistantPresenter.h"
#include "app/dictation/DirectDictationController.h"
#include "app/dictation/FloatingRecordingPanel.h"
#include "app/library/AudioImportDialog.h"
#include "app/notch/NotchPanelController.h"
#include "core/library/LibrarySection.h"
#include "core/settings/UserDefaults.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/dictation/DictationControllerRig.h"
#include "tests/library/HeldIndexWrites.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/library/LibraryWindowFixture.h"
#include "tests/notch/FixedMotionPreference.h"

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// Runs four saves through the real window, assistant and dictation controller while a gate holds
// back the store's index writes. One store is shared by all of them, so a change can be looked for
// in three places: the store's entries, the window's list and "library.json". The test walks a
// table of cases, each with a preparation, an act and two checks. For each one it lets the
// preparation's writes land, shuts the gate, acts, expects the outcome on screen but not on disk,
// then opens the gate and waits for the file. The gate has to be open during set-up, preparation
// and teardown, since writes made there would wait at it.
class HeldIndexWriteTest : public test::LibraryWindowTest {
protected:
    void SetUp() override
    {
        LibraryWindowTest::SetUp();
        // Open until a case holds it.
        held.release();
        // The hook keeps the address of `held`, so this store's index writes go through the gate
        // that the cases open and shut.
        store = std::make_unique<LibraryStore>(LibraryStore::defaultDirectory(), held.hook());
        LibraryViewSlots slots;
        // Reads `store` and `view` when it is called and not when it is made, so it can be handed
        // over before the window exists.
        slots.importAudio = [this](QWidget* window) {
            AudioImportDialog::run(window, *store, &view->state(), [this](const QString& message) { view->reportError(message); },
                                   &defaults);
        };
        // The window comes up first; the presenter and the dictation controller are then built on
        // the same store.
        show(false, std::move(slots));
        makePresenter();
        makeDictationController();
    }

    void TearDown() override
    {
        // A case that failed while the gate was shut may have left a write waiting. Opening it
        // first keeps the teardown from sitting out the hook's limit of 120 seconds.
        held.release();
        // Users go before what they use: the presenter holds a reference to the notch panel, and
        // the recording panel was shown for the dictation controller.
        presenter.reset();
        recordingPanel.reset();
        dictationController.reset();
        notchPanel.reset();
        LibraryWindowTest::TearDown();
    }

public:
    // What the cases' steps reach.
    using LibraryWindowTest::store;
    using LibraryWindowTest::view;
    using LibraryWindowTest::xdg;

    // The assistant over the dictation's doubles of the desktop and the AI layer; the panel's
    // view is a stand-in whose callbacks the test calls as the view's buttons do.
    void makePresenter()
    {
        NotchPanelController::Environment environment;
        environment.motion = std::make_shared<test::FixedMotionPreference>();
        environment.compositing = false;
        notchPanel = std::make_unique<NotchPanelController>(environment);
        AssistantPresenter::Hooks hooks;
        // Fixed answers stand for the rest of the program: onboarding done, no dictation running,
        // one model chosen.
        hooks.hasCompletedOnboarding = [] { return true; };
        hooks.isDictationIdle = [] { return true; };
        hooks.modelChoice = [] { return AssistantModelChoice{AIProvider::claude, QStringLiteral("claude-test")}; };
        hooks.notchGeometry = [] {
            QScreen* screen = QGuiApplication::primaryScreen();
            NotchGeometry geometry;
            geometry.screenName = screen->name();
            geometry.screenFrame = screen->geometry();
            geometry.metrics = {false, 180, 24};
            return std::optional<NotchGeometry>(geometry);
        };
        AssistantPresenter::Dependencies deps{desktop.textCapture,
                                              desktop.front,
                                              desktop.accessibility,
                                              *notchPanel,
                                              desktop.ai,
                                              desktop.transcribers,
                                              std::make_shared<test::ScriptedTranscribers::OnDevice>(desktop.transcribers),
                                              *store,
                                              [this](const AssistantViewRequest& request) {
                                                  // Keeps a copy of the request, callbacks included,
                                                  // so that a case can call `onInsert` long after the
                                                  // panel asked for its view.
                                                  views.push_back(request);
                                                  auto* widget = new QWidget;
                                                  widget->setMinimumSize(600, 180);
                                                  return widget;
                                              }};
        presenter = std::make_unique<AssistantPresenter>(deps, hooks, 10ms);
    }

    // A dictation over the same doubles, writing into the window's library.
    void makeDictationController()
    {
        desktop.settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
        desktop.settings.setDictationCleanupEnabled(false);
        // The same editor whose process id the Insert case uses as the key for its selected text.
        desktop.front.front = desktop.editor;
        auto mic = std::make_unique<test::FakeMicrophone>();
        // Taken before ownership moves into the dependencies. The pointer owns nothing and is good
        // only as long as the microphone's new owner keeps it.
        microphone = mic.get();
        DirectDictationController::Dependencies d = desktop.dependencies(std::move(mic));
        // Dictations go to the window's own store, so they show in its list and their index writes
        // meet the same gate.
        d.store = store.get();
        dictationController = std::make_unique<DirectDictationController>(std::move(d));
        recordingPanel = std::make_unique<FloatingRecordingPanel>(FloatingRecordingPanel::Environment{
            RecordingPanelScreens::desktop(), std::make_shared<test::FixedMotionPreference>(), nullptr, false, {}});
    }

    QString indexPath() const { return QDir(store->directory()).filePath(QStringLiteral("library.json")); }
    QList<LibraryEntry> indexOnDisk() const
    {
        // Reads the file afresh on each call. An index that cannot be parsed counts as an empty
        // list, so "not on disk" alone does not prove that the file was readable.
        return LibraryEntry::listFromJson(test::readAll(indexPath())).value_or(QList<LibraryEntry>{});
    }
    std::optional<LibraryEntry> onDisk(const std::function<bool(const LibraryEntry&)>& match) const
    {
        for (const LibraryEntry& entry : indexOnDisk()) {
            if (match(entry))
                return entry;
        }
        return std::nullopt;
    }
    // The counterpart of `onDisk` for what the store holds in memory. While the gate is shut the
    // two differ, and that gap is what the test looks at.
    std::optional<LibraryEntry> listed(const std::function<bool(const LibraryEntry&)>& match) const
    {
        for (const LibraryEntry& entry : test::wholeEntries(*store)) {
            if (match(entry))
                return entry;
        }
        return std::nullopt;
    }
    bool shownInList(const QUuid& id) const { return view->list().isListed(id); }

    // Until every index write asked for so far has landed.
    void settle()
    {
        // Shared with the callback, because a wait that times out leaves this function before the
        // callback runs; a flag on the stack would be gone by then.
        auto landed = std::make_shared<bool>(false);
        // The result is ignored here: a failed write also ends the wait. Failures show in the
        // `storageError` check at the end of the test.
        store->commitEdits([landed](bool) { *landed = true; });
        ASSERT_TRUE(waitUntil([landed] { return *landed; }, 60s));
    }

    QAction* importAction() const
    {
        // Looked up by its visible text, as the sidebar offers the action only among its children.
        // Null if none carries that text, which the import case checks before it acts.
        for (QAction* action : view->librarySidebar()->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Import audio…"))
                return action;
        }
        return nullptr;
    }

    test::HeldIndexWrites held;
    test::DictationDoubles desktop;
    UserDefaults defaults{QStringLiteral("held-index-write-test"), xdg.configHome()};
    QTemporaryDir files;
    std::unique_ptr<NotchPanelController> notchPanel;
    std::unique_ptr<AssistantPresenter> presenter;
    std::vector<AssistantViewRequest> views;
    test::FakeMicrophone* microphone = nullptr;
    std::unique_ptr<DirectDictationController> dictationController;
    // The dictation's recording display, which Escape cancels.
    std::unique_ptr<FloatingRecordingPanel> recordingPanel;
    // What the case acts on, once its preparation made it.
    QUuid subject;
};

const QString kInserted = QStringLiteral("Thanks for the update, I will send the revised deck by Friday.");
// Names the sound file as well as the entry: "Quarterly review.wav" is expected to be listed as
// "Quarterly review".
const QString kImportedTitle = QStringLiteral("Quarterly review");

TEST_F(HeldIndexWriteTest, EachSaveAPersonStartsReturnsAtOnceShowsItsOutcomeAndLandsOnceTheWriteGoes)
{
    // The import case finds the dialog as a QFileDialog among Qt's own widgets and fills it in; a
    // dialog drawn by the desktop could not be driven that way.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    using Step = std::function<void(HeldIndexWriteTest&)>;
    using Check = std::function<bool(HeldIndexWriteTest&)>;
    // Both checks are polled, so they must only look and change nothing. `landed` also has to be
    // false right after the preparation, or the case would prove nothing.
    struct Case {
        const char* name;
        // Made beforehand, its writes landed: what the flow acts on.
        Step prepare;
        // As a person does it.
        Step act;
        // What the window shows once the flow has run.
        Check shown;
        // The change is in "library.json", with what follows its landing.
        Check landed;
    };
    // Used for both the store's list and the file, so that the two checks look for the same entry.
    const auto isInserted = [](const LibraryEntry& entry) {
        return entry.kind == Kind::rewrite && entry.transcript == kInserted;
    };
    const auto isImported = [](const LibraryEntry& entry) { return entry.title == kImportedTitle; };
    const std::vector<Case> cases{
        {"the assistant's Insert",
         [](HeldIndexWriteTest& t) {
             // The list shows the entries of the chosen section, and this is the one where the
             // inserted text is expected to turn up.
             t.view->state().setSection(LibrarySection::dictations);
             t.desktop.accessibility.selections[t.desktop.editor.processId] = QStringLiteral("words to improve");
             t.presenter->toggleAssistant();
             // Waiting for the request as well as the panel makes `views.back()` valid in the act
             // below.
             ASSERT_TRUE(waitUntil([&t] { return t.views.size() == 1 && t.notchPanel->isVisible(); }, 30s));
         },
         // The panel's Insert button.
         [](HeldIndexWriteTest& t) { t.views.back().onInsert(kInserted); },
         [isInserted](HeldIndexWriteTest& t) {
             // The store must have the entry before its id is looked up in the list; the panel has
             // closed and the text is on the clipboard, all with the write still held.
             const auto entry = t.listed(isInserted);
             return !t.notchPanel->isVisible() && entry && t.shownInList(entry->id)
                 && t.desktop.clipboard.text() == kInserted;
         },
         [isInserted](HeldIndexWriteTest& t) { return t.onDisk(isInserted).has_value(); }},

        {"Move to Trash in the row menu",
         [](HeldIndexWriteTest& t) {
             t.view->state().setSection(LibrarySection::dictations);
             const LibraryEntry entry = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("a note to throw away"));
             t.store->addEntry(entry);
             // The entry needs a folder on disk, since the check below looks for that folder in
             // the trash.
             ASSERT_TRUE(t.store->folder(entry.id).has_value());
             t.subject = entry.id;
             ASSERT_TRUE(waitUntil([&t] { return t.shownInList(t.subject); }));
         },
         [](HeldIndexWriteTest& t) {
             // The menu is the caller's to delete. Its action is triggered without popping the
             // menu up, which would need an event loop of its own.
             std::unique_ptr<QMenu> menu(t.view->makeRowMenu(t.subject));
             for (QAction* action : menu->actions()) {
                 if (action->text() == QStringLiteral("Move to Trash"))
                     action->trigger();
             }
         },
         [](HeldIndexWriteTest& t) {
             // The desktop's trash keeps files under "Trash/files" in the data home. The folder's
             // name is worked out from the id, as the entry itself has left the store by now.
             const QString inTrash = QDir(t.xdg.dataHome()).filePath(QStringLiteral("Trash/files/")
                                                                     + QFileInfo(t.store->folderPath(t.subject)).fileName());
             // The folder is expected in the trash while the index write is still held, so the
             // move does not wait for the write.
             return !test::entryOf(*t.store, t.subject) && !t.shownInList(t.subject) && QFileInfo(inTrash).isDir();
         },
         [](HeldIndexWriteTest& t) {
             return !t.onDisk([&t](const LibraryEntry& entry) { return entry.id == t.subject; });
         }},

        {"Cancel of a dictation listed while it records",
         [](HeldIndexWriteTest& t) {
             t.view->state().setSection(LibrarySection::dictations);
             t.dictationController->toggle();
             // The doubles answer the start step by step: first the read of the selection, then
             // the microphone. Only after both is the state `recording`.
             t.desktop.settleSelectionRead();
             t.microphone->answerStart();
             ASSERT_EQ(t.dictationController->state().kind, DictationState::Kind::recording);
             ASSERT_TRUE(t.dictationController->recordingEntryID().has_value());
             // Noted now, because the cancel takes the entry away and the later checks still need
             // its id.
             t.subject = *t.dictationController->recordingEntryID();
             // Nothing in this fixture shows the display by itself, and the Escape key has to be
             // sent to its panel.
             t.recordingPanel->show(*t.dictationController, RecordingTheme::classic);
             ASSERT_TRUE(t.recordingPanel->isVisible());
             ASSERT_TRUE(waitUntil([&t] { return t.shownInList(t.subject); }));
         },
         // Escape while the recording display shows.
         [](HeldIndexWriteTest& t) { QTest::keyClick(t.recordingPanel->panel(), Qt::Key_Escape); },
         [](HeldIndexWriteTest& t) {
             return t.dictationController->state().kind == DictationState::Kind::idle && !test::entryOf(*t.store, t.subject)
                 && !t.shownInList(t.subject);
         },
         // Its folder goes once the index no longer lists it.
         [](HeldIndexWriteTest& t) {
             return !t.onDisk([&t](const LibraryEntry& entry) { return entry.id == t.subject; })
                 && !QFileInfo::exists(t.store->folderPath(t.subject));
         }},

        {"Import audio… in the library window",
         [](HeldIndexWriteTest& t) {
             t.view->state().setSection(LibrarySection::meetings);
             // 8000 samples at 16000 a second make half a second of sound. A step of 0.1 radians a
             // sample gives a tone of about 255 Hz, at roughly a quarter of full volume.
             std::vector<int16_t> tone(8000);
             for (size_t i = 0; i < tone.size(); ++i)
                 tone[i] = int16_t(8000 * std::sin(double(i) * 0.1));
             ASSERT_TRUE(test::writeWav(t.files.filePath(kImportedTitle + QStringLiteral(".wav")), tone, 16000));
             ASSERT_NE(t.importAction(), nullptr);
         },
         // The file dialog, answered as a person does.
         [](HeldIndexWriteTest& t) {
             // The dialog opens once the menu is gone: it is answered as soon as it shows.
             auto* answer = new QTimer(t.view.get());
             // `tries` goes up only on ticks without a dialog. With a tick every 10 ms, the 1000th
             // such tick comes after about ten seconds, no longer returns early, and fails at the
             // assertion below.
             QObject::connect(answer, &QTimer::timeout, answer, [&t, answer, tries = 0]() mutable {
                 auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                 if (!dialog && ++tries < 1000)
                     return;
                 // Stopped before the dialog is accepted, so that no further tick answers it a
                 // second time.
                 answer->stop();
                 // Deleted later and not at once, since this code runs inside the timer's own
                 // signal. It stands before the assertion so that the failing path cleans up too.
                 answer->deleteLater();
                 ASSERT_NE(dialog, nullptr) << "no file dialog came up";
                 dialog->selectFile(t.files.filePath(kImportedTitle + QStringLiteral(".wav")));
                 // Called by name because `accept` is protected in QFileDialog.
                 QMetaObject::invokeMethod(dialog, "accept");
             });
             // Runs before the trigger: if the dialog opens an event loop of its own inside it,
             // only a timer already ticking can answer.
             answer->start(10);
             t.importAction()->trigger();
         },
         [isImported](HeldIndexWriteTest& t) {
             const auto entry = t.listed(isImported);
             return entry && t.shownInList(entry->id);
         },
         // And it is selected in "Meetings" then.
         [isImported](HeldIndexWriteTest& t) {
             const auto entry = t.onDisk(isImported);
             // Exactly one sound file, under the library's own name for it and not the name the
             // person picked. The selection is checked here and not in the check above, as it
             // follows the landing.
             return entry && entry->audioFiles == QStringList{QStringLiteral("imported.wav")}
                 && t.view->state().section() == LibrarySection::meetings && t.view->state().selection() == entry->id;
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        // A failed ASSERT in a preparation only leaves that lambda; this line turns it into the
        // end of the test.
        ASSERT_FALSE(HasFatalFailure());
        // Writes of the preparation must be through before the gate shuts, or they would wait
        // there and be counted as the flow's own.
        settle();
        ASSERT_FALSE(c.landed(*this)) << "the change was on disk before the flow ran";

        held.hold();
        // Counted with the gate shut and nothing under way, so from here on a higher `started`
        // means that the flow asked for a write.
        const int started = held.started();
        const int passed = held.passed();
        c.act(*this);
        // Had the act waited for its write, it would have come back only after the hook gave up
        // waiting and counted the write as passed.
        EXPECT_EQ(held.passed(), passed) << "the flow returned only once its write had gone through";
        // Both must hold together: with 5 writes started before, the sixth has to stand at the
        // gate while the outcome shows. The 60 seconds stay below the hook's 120, so the gate does
        // not give way during this wait.
        EXPECT_TRUE(waitUntil([&] { return c.shown(*this) && held.started() > started; }, 60s))
            << "the outcome did not show while the write was held";
        // Asked again after the wait, so that the outcome is known to have shown with the write
        // still held.
        EXPECT_EQ(held.passed(), passed);
        EXPECT_FALSE(c.landed(*this)) << "the index held the change before the write went through";

        held.release();
        EXPECT_TRUE(waitUntil([&] { return c.landed(*this); }, 60s)) << "the change never reached library.json";
        // The next case shares this store and this gate, so it has to begin with no write
        // outstanding.
        settle();
    }
    // Covers all the cases at once, including writes whose result `settle` passed over.
    EXPECT_FALSE(store->storageError().has_value());
}

} // namespace
} // namespace kestrelink
