/*
 * Runs the settings pages as live widgets, with a scripted HTTP server for the providers' answers
 * and a secret store that can be held, locked or told to refuse. The fixture gathers these with
 * the settings, the shortcuts and the callbacks in one SettingsPageServices, which a test adjusts
 * before the page is built from it. Tests then click and type in the page, let the event loop run
 * until key reads, writes and answers have landed, and compare what the page shows with what was
 * stored. Order matters: an answer is queued, and a hold armed, before the click that runs into
 * it. The closing part walks the pages with Tab under two desktop themes.
 */
#include "app/capture/SetupAudioSession.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/HotkeyField.h"
#include "app/settings/ChoiceRow.h"
#include "app/dictation/RecordingThemePicker.h"
#include "app/settings/DictationPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/ModelChoiceBlock.h"
#include "app/settings/ProviderKeyRequests.h"
#include "app/settings/ProviderPane.h"
#include "app/settings/ActionRowView.h"
#include "app/settings/QuickActionEditorView.h"
#include "app/settings/QuickActionsPane.h"
#include "app/ui/SettingsForm.h"
#include "app/settings/SettingsPaneContent.h"
#include "app/settings/StatusLabel.h"
#include "app/settings/ToggleSwitch.h"
#include "app/shell/AppIconController.h"
#include "app/shell/AppIconPicker.h"
#include "app/ui/ActivityIndicator.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/FocusedButtonKeys.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryNavigation.h"
#include "core/settings/DictationPaneModel.h"
#include "core/settings/GeneralPaneModel.h"
#include "core/settings/ModelChoice.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/SettingsShortcutStore.h"
#include "core/settings/UserDefaults.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "tests/settings/GatedSecretStore.h"
#include "tests/settings/ClaudeAnswers.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TabWalk.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/FakeAudioDeviceMonitor.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The members' order carries meaning: they are destroyed from the last to the first, so the shown
// page goes before the services it was built from, the AI manager before the keychain and client
// it was given, and the settings before their defaults and notifications. A new member belongs
// below whatever it refers to.
class SettingsPagesGuiTest : public XdgTest {
protected:
    // Builds the secret store, keychain and AI manager here and not as initialisers, because a
    // plain pointer to the store has to be kept before its ownership moves away.
    SettingsPagesGuiTest()
    {
        auto owned = std::make_unique<GatedSecretStore>();
        // The keychain owns the store from the next step on; this pointer lets the tests lock,
        // hold and inspect it, and is good for as long as the keychain lives.
        store = owned.get();
        keychain = std::make_unique<KeychainService>(std::move(owned));
        // The four base URLs are the same fake server, so whichever provider a test selects, its
        // request lands in one queue and one record.
        ai = std::make_unique<AIServiceManager>(*keychain, client, SystemLanguageModel::systemDefault(),
                                                ProviderBaseURLs{server.baseUrl(), server.baseUrl(),
                                                                 server.baseUrl(), server.baseUrl()});
        // The struct takes addresses of the fixture's own members. A test may replace or add
        // entries, but has to do so before it builds the page that is to see them.
        services.settings = &settings;
        services.defaults = &defaults;
        services.shortcuts = &shortcuts;
        services.keychain = keychain.get();
        services.ai = ai.get();
        services.audioDevices = &devices;
        services.activation = &activation;
        // Reads the flag at the moment of the call, so a test can grant the permission after the
        // page is built and have the next check see it.
        services.isAccessibilityTrusted = [this] { return trusted.load(); };
        // Records the page asked for and then reports an error, whose text the general page is
        // expected to show as its instructions. No desktop settings window is opened by a test
        // run.
        services.openDesktopSettings = [this](platform::DesktopSettingsPage page) -> std::expected<void, QString> {
            openedSettings.push_back(page);
            return std::unexpected(QStringLiteral("Turn it on in your desktop's settings."));
        };
        // Keeps the address in place of opening a browser, so a test can check which link was
        // followed, or that none was.
        services.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        // Only the bound of an answer that never comes: the fake answers at once.
        services.connectionTest.requestTimeout = 30s;
    }
    // Takes things down in an order that cannot hang: the page first, then a check that a test may
    // have left held, and last the wait for the keychain's queue.
    ~SettingsPagesGuiTest() override
    {
        // The page goes while everything its services point to is still alive.
        shown.reset();
        // A test that stopped at a failed ASSERT may have left a check held; letting it go first
        // allows the queue to run dry below.
        store->release();
        keychain->waitForQueue();
    }

    // Builds a page straight from the services, without SettingsPaneContent around it, and gives
    // it a fixed size so layouts and screenshots are comparable. The reference stays good until
    // the next call of show() or the end of the test.
    template <typename Page>
    Page& show()
    {
        auto page = std::make_unique<Page>(services);
        Page& result = *page;
        page->resize(720, 900);
        page->show();
        // The fixture takes the page over; a page shown earlier in the same test is destroyed by
        // this assignment.
        shown = std::move(page);
        return result;
    }

    // Grabs the page into build/screenshots for a look at it on its dark background.
    static void saveScreenshot(QWidget& page, const QString& name)
    {
        // Resolved from the test program's own folder, two levels up, so the pictures land in the
        // same place whatever the working directory is.
        const QString folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
        QDir().mkpath(folder);
        spinEventLoop(30ms); // let the layouts settle
        // The picture is for the eye: the result of saving is not checked, so a folder that cannot
        // be written does not fail a test.
        page.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    FakeHttpServer server;
    HttpClient client;
    // Not owned here; see the constructor. It is null until the constructor has run and dangles
    // once the keychain is gone.
    GatedSecretStore* store = nullptr;
    std::unique_ptr<KeychainService> keychain;
    std::unique_ptr<AIServiceManager> ai;
    // The settings store through these defaults, so a test can check a raw stored value beside the
    // setting that wrote it.
    UserDefaults defaults{QStringLiteral("settings-pages-gui-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    SettingsShortcutStore shortcuts{settings, notifications};
    FakeAudioDeviceMonitor devices;
    ApplicationActivation activation;
    // Starts as not granted. It is atomic so that a check made from another thread would read it
    // without a data race.
    std::atomic<bool> trusted{false};
    // The desktop settings pages asked for, in order; the count also shows that nothing was opened
    // a second time.
    std::vector<platform::DesktopSettingsPage> openedSettings;
    std::vector<QUrl> openedURLs;
    // Handed to each page at construction, which is why tests change it before show() and before
    // they create a SettingsPaneContent.
    SettingsPageServices services;
    // Holds the page built by show(). Tests that need a window of their own build it on the stack
    // and leave this empty.
    std::unique_ptr<QWidget> shown;
};

} // namespace

// Showing and hiding the content widget is what builds and drops the page, so the test goes
// through show, hide and show again and looks at page() after each.
TEST_F(SettingsPagesGuiTest, AFreshNavigationShowsGeneralAndAPageLivesOnlyWhileShown)
{
    // Left as constructed, so its pane is the one a new window starts with; the cast to
    // GeneralPane below confirms which that is.
    const LibraryNavigation navigation;
    SettingsPaneContent content(navigation.settingsPane(), services);
    EXPECT_EQ(content.page(), nullptr) << "nothing is built before it shows";
    content.show();
    auto* general = qobject_cast<GeneralPane*>(content.page());
    ASSERT_NE(general, nullptr);
    // A QPointer turns null when its widget is destroyed, which tells a destroyed page from one
    // that is merely hidden.
    const QPointer<QWidget> first = general;

    content.hide();
    EXPECT_EQ(content.page(), nullptr);
    // A widget given up with deleteLater() goes when its DeferredDelete event is delivered. No
    // event loop is running at this point, so the pending ones are delivered by hand before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "leaving the page destroys it";
    content.show();
    ASSERT_NE(qobject_cast<GeneralPane*>(content.page()), nullptr);
    EXPECT_NE(content.page(), first.data()) << "showing it again builds it afresh";
}

// Covers the rule for listing pages and the passing on of the review callback: a maker gets a
// callable callback just when its page may open a recording.
TEST_F(SettingsPagesGuiTest, OnlyPagesWithAMakerAreListedAndOnlyTheCloudPageMayShowARecording)
{
    using P = SettingsPane;
    EXPECT_EQ(SettingsPaneContent::availablePanes(services),
              (QList<P>{P::general, P::provider, P::dictation, P::quickActions}));

    // Notes for each pane whether its maker was handed a usable callback; an empty std::function
    // converts to false.
    std::map<P, bool> gotReview;
    // Added with about first, yet expected below with cloudLibrary before it: the list keeps an
    // order of its own, not that of registration.
    for (const P pane : {P::about, P::cloudLibrary}) {
        services.otherPages[pane] = [&gotReview, pane](std::function<void(const QUuid&)> onReview) {
            gotReview[pane] = bool(onReview);
            // Calling an empty std::function throws std::bad_function_call, so the maker tests it
            // first. The about page takes this path.
            if (onReview)
                onReview(QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}")));
            return new QLabel;
        };
    }
    // An entry whose maker is null counts as no maker: progress is in the table and still missing
    // from the list.
    services.otherPages[P::progress] = nullptr;
    EXPECT_EQ(SettingsPaneContent::availablePanes(services),
              (QList<P>{P::general, P::provider, P::dictation, P::quickActions, P::cloudLibrary, P::about}));

    std::vector<QUuid> reviewed;
    const auto makers = SettingsPaneContent::pageMakers(services, [&reviewed](const QUuid& id) { reviewed.push_back(id); });
    // One maker for each listed pane: the four built-in ones, plus cloudLibrary and about.
    ASSERT_EQ(makers.size(), 6u);
    for (const P pane : {P::about, P::cloudLibrary}) {
        // The maker's result has no parent, so the unique_ptr owns it. findChild looks at
        // descendants and not at the widget itself, so finding the label shows that the maker put
        // it inside a container.
        std::unique_ptr<QWidget> content(makers.at(pane)());
        content->show();
        EXPECT_NE(content->findChild<QLabel*>(), nullptr);
    }
    EXPECT_FALSE(gotReview[P::about]);
    EXPECT_TRUE(gotReview[P::cloudLibrary]);
    // Exactly one id: the cloud page's call came through the callback given to pageMakers, and the
    // about page made none.
    EXPECT_EQ(reviewed, std::vector<QUuid>{QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"))});
}

// Goes through the general page from top to bottom: permission not granted, then granted, a
// shortcut that conflicts, one that does not, and the summary switch.
TEST_F(SettingsPagesGuiTest, GeneralPageShowsConflictsAccessibilityAndSummaries)
{
    AppIconController appIcon(nullptr);
    // Set before the page is built, since the page asks for its picker while it puts its sections
    // together. The picker comes without a parent and is expected to turn up among the page's
    // children below.
    services.makeAppIconPicker = [&appIcon] { return new AppIconPicker(appIcon); };
    GeneralPane& page = show<GeneralPane>();
    // The permission's status shows after its check has answered, so it is waited for.
    // isVisibleTo(&page) asks whether the widget would show if the page did, so the result does
    // not depend on when the display maps the window.
    ASSERT_TRUE(waitUntil([&] { return page.accessibilityStatus()->isVisibleTo(&page); }));
    EXPECT_EQ(page.accessibilityStatus()->text(), QStringLiteral("Not granted"));
    EXPECT_EQ(page.accessibilityStatus()->accessibleName(), QStringLiteral("Accessibility permission not granted"));
    QStringList titles;
    // Compares the titles in order, so a section that is added, lost or moved shows up here.
    for (SettingsSection* section : page.form().sections())
        titles << section->title();
    // No meeting detection and no login item were brought: their sections are left out.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("App icon"), QStringLiteral("Permissions"),
                                   QStringLiteral("Keyboard Shortcuts"), QStringLiteral("Meetings")}));
    EXPECT_NE(page.findChild<AppIconPicker*>(), nullptr);

    // The opener records the request and fails, and its error text becomes the instruction line:
    // that one line serves for both the hint and the failure.
    page.openAccessibilitySettingsButton()->click();
    EXPECT_EQ(openedSettings, std::vector{platform::DesktopSettingsPage::accessibility});
    EXPECT_EQ(page.accessibilityInstructions()->text(), QStringLiteral("Turn it on in your desktop's settings."));
    EXPECT_TRUE(page.accessibilityInstructions()->isVisibleTo(&page));

    // Kept while the line is a warning, to be compared once the permission is granted. Comparing
    // the two colours spares the test from naming either of them.
    const QColor warning = page.accessibilityInstructions()->palette().color(QPalette::WindowText);

    // Granted in the desktop's settings, seen on return to the application: no button with
    // nothing to open, and the line says there is nothing left to change, as reassurance and
    // not in the warning colour.
    trusted = true;
    // Tells the page that the user came back to the application. The flag is set before this, so
    // the check it starts reads the new value.
    activation.notifyBecameActive();
    ASSERT_TRUE(waitUntil([&] { return page.accessibilityStatus()->text() == QLatin1String("Granted"); }));
    EXPECT_FALSE(page.openAccessibilitySettingsButton()->isVisibleTo(&page));
    EXPECT_EQ(page.accessibilityInstructions()->text(),
              QStringLiteral("This X11 session already lets Kestrelink capture and insert text. There is nothing to "
                             "change."));
    EXPECT_TRUE(page.accessibilityInstructions()->isVisibleTo(&page));
    EXPECT_NE(page.accessibilityInstructions()->palette().color(QPalette::WindowText), warning);
    // Still the one request from the click: coming back to the application opened nothing.
    EXPECT_EQ(openedSettings.size(), 1u);

    // Recording the assistant's chord in the dictation row.
    ShortcutRecorder& dictation = page.recorder(RegisteredHotkey::dictation)->recorder();
    // Recording has to begin before a key press counts as a shortcut; the press that follows
    // completes it, so the second attempt below begins again.
    dictation.beginRecording();
    dictation.handleKeyPress(39, 256);
    EXPECT_TRUE(page.shortcutWarning(RegisteredHotkey::dictation)->isVisibleTo(&page));
    EXPECT_EQ(page.shortcutWarning(RegisteredHotkey::dictation)->text(),
              QStringLiteral("This shortcut is already used by another action."));
    // The conflicting press (39, 256) was refused before it reached the settings, so the key code
    // is still 49.
    EXPECT_EQ(settings.dictationHotkeyKeyCode(), 49u);
    EXPECT_EQ(dictation.shortcut(), (Shortcut{49, 6144})) << "the recorder goes on showing the stored shortcut";
    dictation.beginRecording();
    // A free chord takes the warning away and is stored: the key code goes from 49 to 2.
    dictation.handleKeyPress(2, 0x1000);
    EXPECT_FALSE(page.shortcutWarning(RegisteredHotkey::dictation)->isVisibleTo(&page));
    EXPECT_EQ(settings.dictationHotkeyKeyCode(), 2u);

    EXPECT_TRUE(page.autoSummarizeToggle()->isChecked());
    // The switch starts on, so one click turns it off, and the false is looked up in the defaults
    // to show that it was written through and not just drawn.
    page.autoSummarizeToggle()->click();
    EXPECT_EQ(defaults.boolean(QStringLiteral("meeting.autoSummarize")), false);
    saveScreenshot(page, QStringLiteral("settings-general"));
}

// Starts on a model that needs no key, moves to one that does, and then changes settings from
// outside the page to see it follow them.
TEST_F(SettingsPagesGuiTest, DictationPageFollowsTheModelAndTheCleanUp)
{
    // Chosen before the page is built, so the key section starts hidden and its later appearance
    // can be put down to the click.
    settings.setSelectedDictationModel(QStringLiteral("apple-on-device"));
    DictationPane& page = show<DictationPane>();
    EXPECT_EQ(page.shortcutText()->text(), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_FALSE(page.keySection()->isVisibleTo(&page));
    EXPECT_TRUE(page.modelRow(QStringLiteral("apple-on-device"))->isSelected());
    EXPECT_NE(page.microphonePanel(), nullptr);

    // Armed before the click, because the click starts the key check. Unheld, the check might be
    // over before the progress mark could be looked at.
    store->holdNextCheck(QStringLiteral("com.kestrelink.apikey.openai"));
    page.modelRow(QStringLiteral("gpt-4o-mini-transcribe"))->click();
    // The choice, the row and the key section are checked right after the click with no wait:
    // these follow at once, and just the key's status has to come from the store.
    EXPECT_EQ(settings.selectedDictationModel(), QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_TRUE(page.modelRow(QStringLiteral("gpt-4o-mini-transcribe"))->isSelected());
    EXPECT_FALSE(page.modelRow(QStringLiteral("apple-on-device"))->isSelected());
    EXPECT_TRUE(page.keySection()->isVisibleTo(&page));
    EXPECT_EQ(page.keySection()->headerLabel()->text(), QStringLiteral("OpenAI Key"));
    EXPECT_TRUE(page.keyProgress()->isVisibleTo(&page));
    // Waits until the check has really arrived at the store, so that release() lets go of this
    // one.
    ASSERT_TRUE(waitUntil([&] { return store->isHolding(); }));
    store->release();
    ASSERT_TRUE(waitUntil([&] { return page.keyStatus()->isVisibleTo(&page); }));
    EXPECT_EQ(page.keyStatus()->text(), QStringLiteral("Missing"));
    EXPECT_FALSE(page.keyProgress()->isVisibleTo(&page));

    // A key saved elsewhere shows on return to the application.
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::openai, QStringLiteral("sk-openai")));
    // The key was saved through the keychain, behind the page's back; this notification is what
    // makes the page look again.
    activation.notifyBecameActive();
    ASSERT_TRUE(waitUntil([&] { return page.keyStatus()->text() == QLatin1String("Key saved"); }));

    // Set on the settings and not on the picker, which shows that the page follows a change made
    // elsewhere.
    settings.setDictationStyle(DictationStyle::notes);
    EXPECT_EQ(page.stylePicker()->currentText(), QStringLiteral("Notes"));
    EXPECT_EQ(page.styleExample()->text(), QStringLiteral("• Send the draft today.\n• Review it tomorrow."));
    saveScreenshot(page, QStringLiteral("settings-dictation"));
    // Clean-up starts on, so the click turns it off. The style belongs to the clean-up, so the
    // picker and its example leave the page with it.
    page.cleanupToggle()->click();
    EXPECT_FALSE(settings.dictationCleanupEnabled());
    EXPECT_FALSE(page.stylePicker()->isVisibleTo(&page));
    EXPECT_FALSE(page.styleExample()->isVisibleTo(&page));

    // noKeyCode stands for no shortcut at all; the page, already open, swaps the chord's text for
    // "Not Set".
    settings.setDictationHotkey(Shortcut::noKeyCode, 0);
    EXPECT_EQ(page.shortcutText()->text(), QStringLiteral("Not Set"));
}

// Follows one key through its life: no providers, one added from the menu, its key saved, a model
// chosen, a removal that the store refuses, and one that succeeds.
TEST_F(SettingsPagesGuiTest, ProviderPageAddsSavesAndRemovesAKey)
{
    ProviderPane& page = show<ProviderPane>();
    // Stored keys are read after the page appears, and they decide which sections are listed.
    // Checks made before this is over could see a half-filled page.
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys(); }));
    const ProviderPane::ProviderSection& onDevice = page.section(AIProvider::appleOnDevice);
    EXPECT_EQ(onDevice.status->text(), QStringLiteral("Unavailable"));
    EXPECT_EQ(onDevice.onDeviceStatus->text(), QStringLiteral("No on-device text model is available on this system."));
    EXPECT_FALSE(onDevice.radio->isEnabled());
    // Looks through the push buttons of the whole page, since an unavailable on-device model has
    // no settings to open.
    for (QPushButton* button : page.findChildren<QPushButton*>())
        EXPECT_NE(button->text(), QStringLiteral("Open Settings…"));
    for (const AIProvider provider : AIProviders::cloudProviders())
        EXPECT_FALSE(page.section(provider).section->isVisibleTo(&page));
    saveScreenshot(page, QStringLiteral("settings-provider-empty"));

    // Open, the menu is one of the application's windows to a screen reader, named as its button.
    QMenu* addMenu = page.addProviderButton()->menu();
    // The accessibility tree starts at the application object; indexOfChild() gives a negative
    // number for something that is not among its children, which is expected of the closed menu.
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    QAccessibleInterface* menuNode = QAccessible::queryAccessibleInterface(addMenu);
    ASSERT_NE(menuNode, nullptr);
    EXPECT_LT(application->indexOfChild(menuNode), 0);
    // popup() returns at once, where exec() would block until the menu closed, so the checks can
    // run while it is open.
    addMenu->popup(page.addProviderButton()->mapToGlobal(QPoint()));
    ASSERT_TRUE(waitUntil([&] { return addMenu->isVisible(); }));
    const int at = application->indexOfChild(menuNode);
    // An ASSERT, because the index is used to fetch the child: going from node to index and back
    // to the same node shows that both directions agree.
    ASSERT_GE(at, 0);
    EXPECT_EQ(application->child(at), menuNode);
    EXPECT_EQ(menuNode->role(), QAccessible::PopupMenu);
    EXPECT_EQ(menuNode->text(QAccessible::Name), QStringLiteral("Add Provider"));
    EXPECT_EQ(menuNode->childCount(), 4);
    addMenu->close();
    ASSERT_TRUE(waitUntil([&] { return !addMenu->isVisible(); }));
    // Closed, the menu is no longer among the application's children, so a screen reader is not
    // left with a window that is not there.
    EXPECT_LT(application->indexOfChild(menuNode), 0);

    QList<QAction*> items = page.addProviderButton()->menu()->actions();
    QStringList captions;
    for (QAction* item : items)
        captions << item->text();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Claude"), QStringLiteral("OpenAI"),
                                     QStringLiteral("Gemini · Free tier available"), QStringLiteral("Qwen")}));
    // The third caption, index 2 after Claude and OpenAI, is Gemini. Triggering the action does
    // what a pick from the open menu would do.
    items.at(2)->trigger();
    // The reference is kept to the end of the test and its members are read afresh through it:
    // modelChoice is set after the save and null after the removal.
    const ProviderPane::ProviderSection& gemini = page.section(AIProvider::gemini);
    ASSERT_TRUE(gemini.section->isVisibleTo(&page));
    EXPECT_TRUE(gemini.enterKey->isVisibleTo(&page));
    EXPECT_FALSE(gemini.radio->isEnabled());
    // Four providers less the one just added: a listed provider is not offered again. The menu's
    // actions are fetched anew, as the earlier list is a copy.
    EXPECT_EQ(page.addProviderButton()->menu()->actions().size(), 3);

    gemini.keyField->setFocus();
    // Typed with a space on either side. Both the store and the field are expected to hold
    // "sk-gemini", so the key is trimmed and the field shows what was stored.
    QTest::keyClicks(gemini.keyField, QStringLiteral(" sk-gemini "));
    gemini.save->click();
    // The write finishes later; the checks on the store and on the saved mark mean something once
    // it is over.
    ASSERT_TRUE(waitUntil([&] { return !page.isWritingKey(); }));
    EXPECT_EQ(store->stored(QStringLiteral("com.kestrelink.apikey.gemini")), QStringLiteral("sk-gemini"));
    EXPECT_EQ(gemini.keyField->text(), QStringLiteral("sk-gemini"));
    EXPECT_TRUE(gemini.savedMark->isVisibleTo(&page));
    EXPECT_EQ(gemini.status->text(), QStringLiteral("Key saved"));
    // Before the save this choice was disabled; with a key stored it is available and has become
    // the selected provider without a click on it.
    EXPECT_TRUE(gemini.radio->isSelected());
    // An ASSERT, since the model block is dereferenced from here on.
    ASSERT_NE(gemini.modelChoice, nullptr);
    EXPECT_NE(gemini.modelChoice->freeTierNote(), nullptr);
    gemini.modelChoice->row(QStringLiteral("gemini-2.5-pro"))->click();
    EXPECT_EQ(settings.selectedModel(), QStringLiteral("gemini-2.5-pro"));
    EXPECT_TRUE(gemini.modelChoice->row(QStringLiteral("gemini-2.5-pro"))->isSelected());
    // The link goes through services.openURL, so the address is recorded and can be compared with
    // apiKeyURL().
    gemini.getKey->click();
    EXPECT_EQ(openedURLs, std::vector{apiKeyURL(AIProvider::gemini)});
    saveScreenshot(page, QStringLiteral("settings-provider-gemini"));

    // A removal counts as a write to the store, so it can be refused as well. The key is then
    // still there, and the section has to stay with it and show the failure.
    store->setRefuseWrites(true);
    gemini.remove->click();
    ASSERT_TRUE(waitUntil([&] { return !page.isWritingKey(); }));
    EXPECT_TRUE(gemini.saveFailed->isVisibleTo(&page));
    EXPECT_EQ(gemini.saveFailed->text(), QStringLiteral("Couldn't save to the keyring"));
    EXPECT_TRUE(gemini.section->isVisibleTo(&page));
    store->setRefuseWrites(false);
    // The same button again, now allowed: the section leaves the page and its model block is
    // destroyed with the key.
    gemini.remove->click();
    ASSERT_TRUE(waitUntil([&] { return !page.isWritingKey(); }));
    EXPECT_FALSE(gemini.section->isVisibleTo(&page));
    EXPECT_EQ(gemini.modelChoice, nullptr);
}

// While the keyring's unlock prompt is up, the key's controls say what runs and the rest of the
// page stays live; Return in the field saves.
TEST_F(SettingsPagesGuiTest, ProviderPageShowsSavingAndRemovingWhileTheKeyringAsks)
{
    // Put straight into the store, past the keychain and page, so there is a key that the page has
    // not seen being saved.
    store->put(QStringLiteral("com.kestrelink.apikey.claude"), QStringLiteral("sk-locked"));
    // Locked before the page is built: the page can tell that a key exists but cannot read it,
    // hence an empty field with a placeholder in place of the key.
    store->setLocked(true);
    ProviderPane& page = show<ProviderPane>();
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys(); }));
    const ProviderPane::ProviderSection& claude = page.section(AIProvider::claude);
    EXPECT_EQ(claude.keyField->text(), QString());
    EXPECT_EQ(claude.keyField->placeholderText(), QStringLiteral("Key stored · keyring locked"));

    // Counts the changes between writing and not writing; it is attached before the first write so
    // that its start is caught.
    QSignalSpy writing(&page, &ProviderPane::keyWritingChanged);
    // Keeps the unlock prompt open until closePrompt(), which gives the test time to look at the
    // page in mid-save. It has to be armed before Return is pressed.
    store->holdNextPrompt();
    claude.keyField->setFocus();
    QTest::keyClicks(claude.keyField, QStringLiteral("sk-replaced"));
    QTest::keyClick(claude.keyField, Qt::Key_Return);
    // Read directly after the key press with no wait, so the controls have to change within the
    // press itself. Otherwise a quick second press could start another write.
    EXPECT_EQ(claude.save->text(), QStringLiteral("Saving…"));
    EXPECT_FALSE(claude.save->isEnabled());
    EXPECT_FALSE(claude.remove->isEnabled());
    EXPECT_TRUE(claude.keyField->isReadOnly());
    EXPECT_TRUE(page.isWritingKey());
    // The write reaches the prompt a little later than the page changes its buttons; closing waits
    // for that.
    ASSERT_TRUE(waitUntil([&] { return store->isPromptUp(); }));
    EXPECT_TRUE(page.testButton()->isEnabled()) << "the rest of the page stays live";
    // This prompt ends in an unlocked store, so the waiting save goes through.
    store->closePrompt();
    ASSERT_TRUE(waitUntil([&] { return !page.isWritingKey(); }));
    EXPECT_EQ(claude.save->text(), QStringLiteral("Save"));
    EXPECT_TRUE(claude.savedMark->isVisibleTo(&page));
    EXPECT_EQ(store->stored(QStringLiteral("com.kestrelink.apikey.claude")), QStringLiteral("sk-replaced"));
    // Two changes for one save: one as it began, one as it ended.
    EXPECT_EQ(writing.count(), 2);

    // The save left the store open, so it is locked again, and this time the prompt will close
    // without unlocking.
    store->setLocked(true);
    store->setPromptUnlocks(false);
    store->holdNextPrompt();
    claude.remove->click();
    EXPECT_EQ(claude.remove->text(), QStringLiteral("Removing…"));
    EXPECT_FALSE(claude.save->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return store->isPromptUp(); }));
    store->closePrompt();
    ASSERT_TRUE(waitUntil([&] { return !page.isWritingKey(); }));
    EXPECT_EQ(claude.remove->text(), QStringLiteral("Remove"));
    EXPECT_TRUE(claude.saveFailed->isVisibleTo(&page));
    // A keyring that stayed locked gets wording of its own, different from that of a write refused
    // by an open one.
    EXPECT_EQ(claude.saveFailed->text(), QStringLiteral("Couldn't remove the key: the keyring stayed locked"));
    EXPECT_TRUE(claude.section->isVisibleTo(&page)) << "the key is still there";
}

namespace {

// A key of the shortcut field as the display sends it: the recorder reads the X keycode.
void pressPhysicalKey(QWidget* target, quint32 keyCode, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    // A key code with no X keycode gives nullopt. The ASSERT then leaves this helper and records a
    // failure, while the calling test goes on.
    const std::optional<quint8> xKeycode = platform::xKeycodeForKeyCode(keyCode);
    ASSERT_TRUE(xKeycode.has_value());
    // The X keycode travels as the event's native scan code, with the native virtual key and
    // native modifiers left at 0. An event from QTest::keyClick would not carry it.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, *xKeycode, 0, 0);
    // sendEvent() delivers at once and leaves the event with the caller, so a local event is fine
    // and the press has been handled before the release is sent.
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, *xKeycode, 0, 0);
    QApplication::sendEvent(target, &release);
}

} // namespace

// A control disabled while it works keeps the keyboard's place, and a shortcut recorded or
// cancelled leaves the focus on its field: pressed twice from the keyboard, the second press
// never reaches a control whose press leaves the page (the window's "Back to library" at the
// top of its Tab order, the "Get API Key" link after a key's Save), and once the work is done
// the focus is back on the control.
TEST_F(SettingsPagesGuiTest, AControlAtWorkKeepsTheFocusPlaceAgainstASecondPress)
{
    pressFocusedButtonsOnEnter(); // as the program does when it starts
    store->put(QStringLiteral("com.kestrelink.apikey.claude"), QStringLiteral("sk-claude"));
    // With Claude selected and its key stored, the section's Save and Remove and the connection
    // test all have something to work on.
    settings.setSelectedProvider(AIProvider::claude);
    // Set before the page below is built from the services; it is well above the 600ms delay used
    // here, so the test's answer comes in time.
    services.connectionTest.requestTimeout = 10s;

    // Settings as the library window shows it: the sidebar's way out first in the Tab order.
    QWidget window;
    // The widgets below are children of the window and go with it. The window is local to the
    // test, so the page is destroyed before the fixture's services.
    auto* column = new QVBoxLayout(&window);
    auto* back = new QPushButton(QStringLiteral("Back to library"), &window);
    column->addWidget(back);
    auto* recorder = new HotkeyRecorderView(shortcuts, RegisteredHotkey::assistant, &window);
    column->addWidget(recorder);
    auto* page = new ProviderPane(services, &window);
    column->addWidget(page, 1);
    window.resize(720, 900);
    window.show();
    // A widget in an inactive window does not have the keyboard focus, so hasFocus() below would
    // be false however right the page was.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    ASSERT_TRUE(waitUntil([&] { return !page->model().isLoadingKeys(); }));
    // Stands for leaving the page: a press that strays to the first Tab stop is counted here.
    QSignalSpy leftThePage(back, &QPushButton::clicked);
    const ProviderPane::ProviderSection& claude = page->section(AIProvider::claude);
    HotkeyField* field = &recorder->field();

    // A row names a control, how to make its work wait, how to let that go, and how to tell that
    // it is done. The name is also compared with what a screen reader hears, so it has to be the
    // control's spoken name and not just a label for the log.
    const struct {
        const char* name;
        QWidget* control;
        Qt::Key secondKey;
        std::function<void()> before; // the work made to wait
        std::function<void()> release; // and let go
        std::function<bool()> done;
    } rows[] = {
        {"Test connection", page->testButton(), Qt::Key_Space,
         [&] {
             // The server holds back the start of its answer for 600ms. That alone keeps the test
             // at work through the checks, so this row has nothing to release.
             ScriptedResponse late = ScriptedResponse::eventStream({claudeText("Please send it today."), claudeDone});
             late.headDelay = 600ms;
             server.enqueue(std::move(late));
         },
         [] {}, [&] { return page->testButton()->isEnabled(); }},
        {"Save Claude key", claude.save, Qt::Key_Return,
         [&] {
             // setText() does not emit textEdited, so the model is given the same key by hand, as
             // if it had been typed.
             claude.keyField->setText(QStringLiteral("sk-replaced"));
             page->model().setAPIKey(AIProvider::claude, QStringLiteral("sk-replaced"));
             // Locked and with the prompt held, the save stops at the prompt until the release
             // step closes it.
             store->setLocked(true);
             store->holdNextPrompt();
         },
         [&] {
             ASSERT_TRUE(waitUntil([&] { return store->isPromptUp(); }));
             store->closePrompt();
         },
         [&] { return !page->isWritingKey(); }},
        {"Remove Claude key", claude.remove, Qt::Key_Space,
         [&] {
             // The save before this left the keyring unlocked, so it is locked again.
             store->setLocked(true);
             // The prompt will not unlock, so the removal fails and the key stays. Had it
             // succeeded, the section would have left the page and there would be no Remove button
             // to give the focus back to.
             store->setPromptUnlocks(false);
             store->holdNextPrompt();
         },
         [&] {
             ASSERT_TRUE(waitUntil([&] { return store->isPromptUp(); }));
             store->closePrompt();
         },
         [&] { return !page->isWritingKey(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.before();
        // The focus arrives as from Tab, the way a keyboard user would reach the control.
        row.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return row.control->hasFocus(); }));
        QTest::keyClick(row.control, Qt::Key_Space);
        // A control still enabled here has no work pending, and the rest of the row would prove
        // nothing.
        ASSERT_FALSE(row.control->isEnabled()) << "it does not wait";
        // The control is disabled now, so something else has to hold the focus for it. A QPointer,
        // because that widget may be gone once the work is done.
        const QPointer<QWidget> holder = QApplication::focusWidget();
        ASSERT_NE(holder, nullptr);
        EXPECT_TRUE(page->isAncestorOf(holder)) << "the focus left the page";
        // Where the focus waits, a screen reader hears the control at work.
        const QString working = QString::fromUtf8(row.name) + QStringLiteral(", working");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(holder)->text(QAccessible::Name), working);
        // And a sighted user sees it there, as on any stop.
        const QImage unfocused = [&] {
            // The focus is moved away for a picture without it and then put back, so the second
            // press below still meets the page as the user left it. The focus reason is neutral on
            // both moves.
            back->setFocus(Qt::OtherFocusReason);
            const QImage image = shownInWindow(holder);
            holder->setFocus(Qt::OtherFocusReason);
            return image;
        }();
        // Compares the two pictures of the same widget and asks whether enough pixels differ for
        // the focus to be seen.
        const FocusShown shown = focusShown(holder, shownInWindow(holder), unfocused);
        EXPECT_TRUE(shown.clear()) << "the row shows the focus on " << shown.pixels << " pixels of " << shown.needed;
        // Sent to whatever holds the focus, which is where a real second press would go.
        QTest::keyClick(holder, row.secondKey);
        EXPECT_EQ(leftThePage.size(), 0) << "the second press left the page";
        // The text after the check is evaluated just when the check fails, and then the list has a
        // first entry to read.
        EXPECT_TRUE(openedURLs.empty()) << "the second press opened " << openedURLs.front().toString().toStdString();
        row.release();
        ASSERT_TRUE(waitUntil(row.done, 20s));
        // Waited for, as the focus may come back a turn of the event loop after the control is
        // enabled again.
        EXPECT_TRUE(waitUntil([&] { return row.control->hasFocus(); }))
            << "the focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        // A holder that outlived the work must not go on announcing it; one that was destroyed has
        // nothing left to check.
        if (holder)
            EXPECT_NE(holder->accessibleName(), working) << "the row still reads as at work";
    }

    // The shortcut field: recorded, then recording again and cancelled, the focus stays on it.
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // The first round records a chord, the second starts again and gives up with Escape. The order
    // matters for the stored shortcut checked after the loop.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press == 0 ? "recorded" : "cancelled");
        // Sent to the focused widget rather than to the field by name, so the second round also
        // depends on the first having left the focus in place.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(recorder->recorder().isRecording());
        if (press == 0)
            pressPhysicalKey(field, 40, Qt::Key_K, Qt::MetaModifier);
        else
            pressPhysicalKey(field, 53, Qt::Key_Escape);
        EXPECT_FALSE(recorder->recorder().isRecording());
        EXPECT_TRUE(field->hasFocus());
    }
    // Still key 40 with the command modifier, recorded with Meta in the first round: the cancelled
    // recording overwrote nothing.
    EXPECT_EQ(shortcuts.shortcut(RegisteredHotkey::assistant), (Shortcut{40, CarbonModifier::command}));
    // Tab goes on from the field to something in the recorder or the page. Had the focus been
    // lost, it would start over at "Back to library".
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(recorder->isAncestorOf(QApplication::focusWidget()) || page->isAncestorOf(QApplication::focusWidget()))
        << "Tab went on from the top of the window";
    EXPECT_EQ(leftThePage.size(), 0);
}

// Runs one test that succeeds, then the failing answers in turn, and checks what is kept or
// cleared when the selected model changes.
TEST_F(SettingsPagesGuiTest, ConnectionTestVerifiesAndReportsBlankAndLateAnswers)
{
    // Stored before the page is built, along with the provider and model, so the page opens ready
    // to test.
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
    services.connectionTest.requestTimeout = 5s;
    ProviderPane& page = show<ProviderPane>();
    EXPECT_EQ(page.testDescription()->text(), QStringLiteral("Test Claude with a short sample rewrite. Cloud providers "
                                                             "receive only the sample sentence."));

    // Queued before the click, since the request goes out as soon as the button is pressed.
    server.enqueue(ScriptedResponse::eventStream({claudeText("Please send the updated version today."), claudeDone}));
    page.testButton()->click();
    // The button changes within the click, and Cancel appears with it; both are back as before
    // once the answer is in.
    EXPECT_EQ(page.testButton()->text(), QStringLiteral("Checking…"));
    EXPECT_FALSE(page.testButton()->isEnabled());
    EXPECT_TRUE(page.cancelTestButton()->isVisibleTo(&page));
    ASSERT_TRUE(waitUntil([&] { return page.testVerified()->isVisibleTo(&page); }, 10s));
    EXPECT_EQ(page.testButton()->text(), QStringLiteral("Test connection"));
    EXPECT_FALSE(page.cancelTestButton()->isVisibleTo(&page));
    // A copy of the latest request. It shows that the key went out in its header and that the
    // sample sentence was sent: the sample says "this afternoon" where the answer says "today", so
    // the two cannot be mixed up.
    const RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "sk-claude");
    EXPECT_TRUE(request.body.contains("Please send the updated version this afternoon."));

    // Another model is not what was verified.
    settings.setSelectedModel(QStringLiteral("claude-sonnet-5"));
    EXPECT_FALSE(page.testVerified()->isVisibleTo(&page));

    // Each case brings its answer and the exact text expected for it; the trace names the case
    // when one fails.
    for (const FailedRewrite& c : failedRewrites(std::chrono::minutes(10))) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.answer);
        page.testButton()->click();
        // The wait of 60s leaves ample room beyond the request timeout of 5s set above.
        ASSERT_TRUE(waitUntil([&] { return page.testFailure()->isVisibleTo(&page); }, 60s));
        EXPECT_EQ(page.testFailure()->text(), c.failure);
        EXPECT_FALSE(page.testVerified()->isVisibleTo(&page));
    }
    saveScreenshot(page, QStringLiteral("settings-provider-test-failed"));
    // The same kind of change that took the verified mark away leaves a failure standing.
    settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
    EXPECT_TRUE(page.testFailure()->isVisibleTo(&page)) << "a failure stays until the next test";
}

// Saving or removing a key clears what the last test said of its provider, which the key made
// stale; another provider's key leaves it.
TEST_F(SettingsPagesGuiTest, AKeySavedOrRemovedClearsTheTestResultItMadeStale)
{
    // No key is stored at the start: the first row relies on a test that fails for want of one.
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
    ProviderPane& page = show<ProviderPane>();
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys(); }));
    // Lists the provider first, so that its field is there to type in. Selecting the old text
    // makes the typed key replace it, and Return starts the save.
    const auto saveKey = [&](AIProvider provider, const QString& key) {
        page.model().addProvider(provider);
        const ProviderPane::ProviderSection& section = page.section(provider);
        section.keyField->setFocus();
        section.keyField->selectAll();
        QTest::keyClicks(section.keyField, key);
        QTest::keyClick(section.keyField, Qt::Key_Return);
    };
    // Queues an answer just when the test is meant to succeed. Without a key the test fails on its
    // own, and an unused answer would be left in the queue for a later row.
    const auto runTest = [&](bool verified) {
        if (verified)
            server.enqueue(ScriptedResponse::eventStream({claudeText("Please send it today."), claudeDone}));
        page.testButton()->click();
        ASSERT_TRUE(waitUntil([&] {
            return (verified ? page.testVerified() : page.testFailure())->isVisibleTo(&page);
        }, 20s));
    };
    // The rows build on one another and cannot be reordered: no key, a key saved, that key
    // removed, a key saved again, and last another provider's key while Claude stays selected.
    const struct {
        const char* name;
        bool verified; // what the test said
        std::function<void()> change;
        bool stays;
    } rows[] = {
        {"the missing key saved", false, [&] { saveKey(AIProvider::claude, QStringLiteral("sk-claude")); }, false},
        {"the verified key removed", true, [&] { page.section(AIProvider::claude).remove->click(); }, false},
        {"the missing key saved again", false, [&] { saveKey(AIProvider::claude, QStringLiteral("sk-again")); }, false},
        {"another provider's key saved", true, [&] { saveKey(AIProvider::openai, QStringLiteral("sk-openai")); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        runTest(row.verified);
        if (!row.verified) {
            EXPECT_EQ(page.testFailure()->text(),
                      QStringLiteral("No API key for Claude yet. Enter it above, then choose Save."));
        }
        row.change();
        // The write has to be over before the results are read.
        ASSERT_TRUE(waitUntil([&] { return !page.isWritingKey(); }));
        // A little longer, so that a result cleared just after the write is seen as cleared, and
        // one that ought to stay has had its chance to vanish.
        spinEventLoop(20ms);
        // Just the last row has both flags set, so there the verified mark remains; in the first
        // three rows both messages have to be gone.
        EXPECT_EQ(page.testVerified()->isVisibleTo(&page), row.verified && row.stays);
        EXPECT_EQ(page.testFailure()->isVisibleTo(&page), !row.verified && row.stays);
    }
}

// Whatever needs a key leads to the page at the selected provider's key field, in view and
// with the focus, whether the page was built for it or was already showing.
TEST_F(SettingsPagesGuiTest, AKeyRequestOpensThePageAtThatKey)
{
    for (const AIProvider provider : {AIProvider::claude, AIProvider::openai, AIProvider::gemini})
        ASSERT_TRUE(keychain->saveAPIKey(provider, QStringLiteral("sk-") + displayName(provider)));
    // Qwen has no stored key but is the selected provider, and its section comes after the three
    // with keys, at the bottom of the page.
    settings.setSelectedProvider(AIProvider::qwen);
    // Declared before the window, so it outlives the page that is given its address.
    ProviderKeyRequests requests;
    services.keyRequests = &requests;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The empty argument is the review callback, for which the provider page has no use here.
    auto* content = new SettingsPaneContent(SettingsPane::provider, services, {}, &window);
    layout->addWidget(content);
    // Short: the last provider's section lies below the fold.
    window.resize(720, 320);

    // Fetches the page anew on each call, so it serves both for a page just built and for one
    // already open.
    const auto expectAtKey = [&](AIProvider provider) {
        auto* page = qobject_cast<ProviderPane*>(content->page());
        ASSERT_NE(page, nullptr);
        QLineEdit* field = page->section(provider).keyField;
        // The stored keys list their sections above it as they come in.
        ASSERT_TRUE(waitUntil([&] { return !page->model().isLoadingKeys() && field->isVisibleTo(page); }));
        for (const AIProvider stored : {AIProvider::claude, AIProvider::openai, AIProvider::gemini})
            ASSERT_TRUE(page->section(stored).section->isVisibleTo(page));
        // Asks the window for its focus widget, not the application. This holds even when the
        // window is not the active one, and the test waits for it to be exposed but not to be
        // activated.
        EXPECT_EQ(window.focusWidget(), field);
        QWidget* viewport = page->form().viewport();
        // The field's whole rectangle is mapped into the viewport's coordinates, so a field cut
        // off at an edge does not count as in view.
        EXPECT_TRUE(waitUntil([&] {
            return viewport->rect().contains(QRect(field->mapTo(viewport, QPoint(0, 0)), field->size()));
        })) << "the field is out of view";
        // take() finds nothing, because the page took the request when it acted on it. A request
        // left behind would move the focus again later.
        EXPECT_FALSE(requests.take()) << "a request is taken once";
    };

    // Made before the window shows, so the page does not exist yet and has to find the request
    // waiting when it is built.
    requests.request(AIProvider::qwen);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        SCOPED_TRACE("the page built for the request");
        expectAtKey(AIProvider::qwen);
    }
    auto* page = qobject_cast<ProviderPane*>(content->page());
    ASSERT_NE(page, nullptr);
    // Back to the top, so the view does not simply stay where the first request had left it.
    page->form().verticalScrollBar()->setValue(0);
    requests.request(AIProvider::gemini);
    {
        SCOPED_TRACE("the page already showing");
        // The same object as before: the second request was met by the open page and did not
        // rebuild it.
        EXPECT_EQ(content->page(), page);
        expectAtKey(AIProvider::gemini);
    }
}

// The connection test speaks of a missing key as this page can fix it (the field is above it,
// not "in Settings"); a refused key reads as everywhere else, one text for one condition. The
// field the words point at shows either way.
TEST_F(SettingsPagesGuiTest, AKeyFailureOfTheTestLeadsToItsField)
{
    // Claude gets a key for the server to refuse, while Qwen is left without one.
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-refused")));
    ProviderPane& page = show<ProviderPane>();
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys(); }));
    // A case without an answer is one where no reply from the server is expected; with one, the
    // server is scripted to give it.
    const struct {
        const char* name;
        AIProvider provider;
        std::optional<ScriptedResponse> answer;
        QString failure;
    } cases[] = {
        {"no key yet", AIProvider::qwen, std::nullopt,
         QStringLiteral("No API key for Qwen yet. Enter it above, then choose Save.")},
        {"a refused key", AIProvider::claude,
         ScriptedResponse::text(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
         QStringLiteral("API key not accepted. Please check your API key in Settings.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on the open page, which makes the next press of the button test that provider.
        settings.setSelectedProvider(c.provider);
        // Nothing is queued for the case without a key, so the refusal meant for Claude is the
        // first answer in the queue.
        if (c.answer)
            server.enqueue(*c.answer);
        page.testButton()->click();
        ASSERT_TRUE(waitUntil([&] { return page.testFailure()->isVisibleTo(&page); }, 10s));
        EXPECT_EQ(page.testFailure()->text(), c.failure);
        // For Qwen this means that a selected provider has its section on the page even with no
        // key stored.
        EXPECT_TRUE(page.section(c.provider).keyField->isVisibleTo(&page)) << "the field the words point at";
    }
    saveScreenshot(page, QStringLiteral("settings-provider-test-no-key"));
}

// On a 1280x720 screen the page is shorter than its content: what the test says, and a key
// that could not be saved, come into view as they appear, though the user scrolled only as
// far as the button.
TEST_F(SettingsPagesGuiTest, AMessageThatAppearsComesIntoView)
{
    // Three stored keys list three sections, which makes the content taller than the page size
    // chosen below.
    for (const AIProvider provider : {AIProvider::claude, AIProvider::openai, AIProvider::gemini})
        ASSERT_TRUE(keychain->saveAPIKey(provider, QStringLiteral("sk-") + displayName(provider)));
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
    ProviderPane& page = show<ProviderPane>();
    // The settings window's page on that screen, below its title and above the panel.
    page.resize(820, 560);
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys(); }));
    QWidget* viewport = page.form().viewport();
    // isVisible() is also true of a widget that is scrolled out of sight, so its rectangle is
    // tested against the viewport as well.
    const auto inView = [&](QWidget* widget) {
        return widget->isVisible() && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
    };
    const auto scrollToTheFoldAt = [&](QWidget* widget) {
        // Just enough to see `widget` at the bottom edge, as a user scrolls to reach it.
        QScrollBar* bar = page.form().verticalScrollBar();
        // Starts from the top and lets the layout settle, so the position taken next is the final
        // one.
        bar->setValue(0);
        spinEventLoop(30ms);
        // Puts the widget's lower edge on the viewport's lower edge. With that edge at 900 in the
        // content and a viewport 500 high, the bar goes to 400; a negative result is clamped to
        // the bar's minimum.
        bar->setValue(widget->mapTo(page.form().widget(), QPoint(0, widget->height())).y() - viewport->height());
        // Fails the test if the button is not fully visible, but leaves just this lambda; the case
        // itself goes on.
        ASSERT_TRUE(inView(widget));
    };

    const ScriptedResponse verified = ScriptedResponse::eventStream({claudeText("Please send it today."), claudeDone});
    // A case with an answer is a connection test; the one without is the save that the store
    // refuses.
    const struct {
        const char* what;
        std::optional<ScriptedResponse> answer;
        QWidget* message;
    } cases[] = {
        {"connection verified", verified, page.testVerified()},
        {"the test failed", failedRewrites(std::chrono::minutes(10)).front().answer, page.testFailure()},
        {"the key was not saved", std::nullopt, page.section(AIProvider::gemini).saveFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answer) {
            scrollToTheFoldAt(page.testButton());
            // The starting point that gives the case its meaning: a message already in view would
            // pass without the page scrolling at all.
            ASSERT_FALSE(inView(c.message)) << "the message would show below the fold";
            server.enqueue(*c.answer);
            page.testButton()->click();
        } else {
            const ProviderPane::ProviderSection& gemini = page.section(AIProvider::gemini);
            scrollToTheFoldAt(gemini.save);
            gemini.keyField->setText(QStringLiteral("sk-new"));
            // setText() leaves textEdited out, so it is emitted by hand for the page to take the
            // text as typed.
            Q_EMIT gemini.keyField->textEdited(gemini.keyField->text());
            store->setRefuseWrites(true);
            gemini.save->click();
        }
        // First that the message appears, then that it is in view: two waits, so a failure tells a
        // message that did not come from one that was not scrolled to.
        ASSERT_TRUE(waitUntil([&] { return c.message->isVisible(); }, 10s));
        EXPECT_TRUE(waitUntil([&] { return inView(c.message); }, 5s)) << "the message is out of view";
    }
    store->setRefuseWrites(false);
}

// The provider choices and the model choices read as radio buttons, one of each group checked,
// and Tab goes through the page in the order it is drawn: the chosen model under the selected
// provider comes before "Test connection" further down.
TEST_F(SettingsPagesGuiTest, TheChoicesAreRadioButtonsAndTabFollowsThePage)
{
    // Two stored keys give at least two provider choices, without which "one checked of several"
    // would say little.
    for (const AIProvider provider : {AIProvider::claude, AIProvider::openai})
        ASSERT_TRUE(keychain->saveAPIKey(provider, QStringLiteral("sk-") + displayName(provider)));
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
    ProviderPane& page = show<ProviderPane>();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // The model block comes with the stored key, so it is waited for too; it is dereferenced
    // below.
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys() && page.section(AIProvider::claude).modelChoice; }));

    // Compares what a screen reader is told of each row with the row's own state and returns how
    // many are checked. It uses EXPECT throughout because ASSERT needs a function that returns
    // nothing.
    const auto checkedRadios = [](const QList<ChoiceRow*>& rows) {
        int checked = 0;
        for (ChoiceRow* row : rows) {
            SCOPED_TRACE(row->accessibleName().toStdString());
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
            EXPECT_EQ(node->role(), QAccessible::RadioButton);
            EXPECT_TRUE(node->state().checkable);
            EXPECT_EQ(bool(node->state().checked), row->isSelected());
            checked += node->state().checked ? 1 : 0;
        }
        return checked;
    };
    QList<ChoiceRow*> providers;
    for (const AIProvider provider : allCases<AIProvider>()) {
        // Takes just the sections on display: an unlisted provider has a radio as well, but it is
        // not part of the group the user sees.
        if (page.section(provider).section->isVisibleTo(&page))
            providers.append(page.section(provider).radio);
    }
    EXPECT_GE(providers.size(), 2);
    EXPECT_EQ(checkedRadios(providers), 1) << "one provider of several";
    const QList<ChoiceRow*> models = page.section(AIProvider::claude).modelChoice->findChildren<ChoiceRow*>();
    EXPECT_GE(models.size(), 2);
    EXPECT_EQ(checkedRadios(models), 1) << "one model of several";

    QWidget* content = page.form().widget();
    page.section(AIProvider::claude).radio->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visited{page.section(AIProvider::claude).radio};
    // Stops at the test button or after 60 presses, so a Tab order that circles without reaching
    // the button ends in a failure and not in an endless loop.
    for (int presses = 0; presses < 60 && visited.last() != page.testButton(); ++presses) {
        QTest::keyClick(visited.last(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
        // Checked before the next round sends a key to this widget.
        ASSERT_NE(visited.last(), nullptr);
    }
    ASSERT_EQ(visited.last(), page.testButton()) << "Tab never reached the test";
    // The models are one Tab stop, at the chosen one, before the test.
    for (ChoiceRow* model : models)
        EXPECT_EQ(visited.contains(model), model->isSelected()) << model->accessibleName().toStdString();
    // Never back up the page: each stop lies no higher than the top of the one before.
    for (qsizetype i = 1; i < visited.size(); ++i) {
        // Positions are taken in the content's own coordinates, so scrolling during the walk does
        // not disturb the comparison.
        const QRect before(visited[i - 1]->mapTo(content, QPoint(0, 0)), visited[i - 1]->size());
        const QRect stop(visited[i]->mapTo(content, QPoint(0, 0)), visited[i]->size());
        // The centre against the top leaves room for controls side by side: after one starting at
        // 100, a shorter neighbour from 110 to 130 has its centre at 120 and passes, while a stop
        // from 20 to 60 has its centre at 40 and fails.
        EXPECT_GE(stop.center().y(), before.top()) << visited[i]->accessibleName().toStdString() << " after "
                                                   << visited[i - 1]->accessibleName().toStdString();
    }
}

// The model choices are one Tab stop, at the chosen model, and the arrows move through them,
// round from the last to the first, choosing as they go; Tab leaves the group from any of them.
TEST_F(SettingsPagesGuiTest, TheModelChoicesAreOneTabStopTheArrowsChoose)
{
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
    settings.setSelectedProvider(AIProvider::claude);
    // The ids in the order the model rows are listed, so an index here names a row in the moves
    // below.
    QStringList ids;
    for (const ModelChoice::Row& row : ModelChoice::rows(AIProvider::claude, QString()))
        ids << row.option.id;
    // The moves go as far as the third model, and need a last one that is not the second.
    ASSERT_GE(ids.size(), 3);
    settings.setSelectedModel(ids.first());
    ProviderPane& page = show<ProviderPane>();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys() && page.section(AIProvider::claude).modelChoice; }));
    ModelChoiceBlock* block = page.section(AIProvider::claude).modelChoice;
    // Lists the rows that accept focus by Tab. One entry at a time is expected, moving along with
    // the choice.
    const auto tabStops = [&] {
        QStringList stops;
        for (const QString& id : ids) {
            if (block->row(id)->focusPolicy() & Qt::TabFocus)
                stops << id;
        }
        return stops;
    };
    EXPECT_EQ(tabStops(), QStringList{ids.first()});

    const qsizetype last = ids.size() - 1;
    // Each move starts where the one before it ended: 0, 1, 2, 1, 0, then round to the last and
    // back to 0. Taking out or reordering a row changes what the later ones mean.
    const struct {
        const char* name;
        Qt::Key key;
        qsizetype to;
    } moves[] = {
        {"Down to the second", Qt::Key_Down, 1},
        {"Right to the third", Qt::Key_Right, 2},
        {"Up back to the second", Qt::Key_Up, 1},
        {"Left to the first", Qt::Key_Left, 0},
        {"Up from the first round to the last", Qt::Key_Up, last},
        {"Down from the last round to the first", Qt::Key_Down, 0},
    };
    block->row(ids.first())->setFocus(Qt::TabFocusReason);
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        // Sent to the widget that has the focus, so a move that loses the focus also spoils the
        // next one.
        QTest::keyClick(QApplication::focusWidget(), move.key);
        // Focus, stored setting, selected row and Tab stop have to agree after every move; one
        // that lagged behind would send Tab back to a model that is not the chosen one.
        EXPECT_EQ(QApplication::focusWidget(), block->row(ids[move.to]));
        EXPECT_EQ(settings.selectedModel(), ids[move.to]);
        EXPECT_TRUE(block->row(ids[move.to])->isSelected());
        EXPECT_EQ(tabStops(), QStringList{ids[move.to]});
    }

    // From the chosen model Tab goes on past the group, and Shift+Tab comes back to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // On the second model, with rows on both sides, so leaving the group is not a matter of
    // standing at its end.
    ASSERT_EQ(QApplication::focusWidget(), block->row(ids[1]));
    QTest::keyClick(block->row(ids[1]), Qt::Key_Tab);
    // Wherever Tab led; the one thing asked is that it lies outside the block.
    QWidget* after = QApplication::focusWidget();
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(block->isAncestorOf(after)) << after->accessibleName().toStdString();
    QTest::keyClick(after, Qt::Key_Backtab);
    // Shift+Tab returns to the chosen row and not to the last row of the group, which is the
    // nearest one when coming from below.
    EXPECT_EQ(QApplication::focusWidget(), block->row(ids[1]));
}

// Leaves the page while an answer is on its way, waits until it would have come, and opens the
// page again.
TEST_F(SettingsPagesGuiTest, APageLeftMidTestNeverShowsTheLateAnswer)
{
    ASSERT_TRUE(keychain->saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
    settings.setSelectedProvider(AIProvider::claude);
    ScriptedResponse late = ScriptedResponse::eventStream({claudeText("Late but fine."), claudeDone});
    // Long enough to leave the page first, and half of the 600ms waited after leaving.
    late.headDelay = 300ms;
    server.enqueue(late);

    // Built through SettingsPaneContent, because it is the content widget that drops its page when
    // hidden.
    SettingsPaneContent content(SettingsPane::provider, services);
    content.show();
    auto* page = qobject_cast<ProviderPane*>(content.page());
    ASSERT_NE(page, nullptr);
    page->testButton()->click();
    // The request has reached the server, so the page is left with a test truly under way.
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    // The old page may be destroyed during the wait or still linger. The pointer covers both: the
    // checks on it run if it is still there.
    const QPointer<ProviderPane> left = page;
    content.hide();
    spinEventLoop(600ms);
    if (left) {
        EXPECT_FALSE(left->connectionTest().busy()) << "leaving the page ended its test";
        EXPECT_EQ(left->connectionTest().result(), QString());
    }

    content.show();
    // A new page, fetched again because the old pointer is no longer to be used.
    page = qobject_cast<ProviderPane*>(content.page());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->testVerified()->isVisibleTo(page));
    EXPECT_FALSE(page->testFailure()->isVisibleTo(page));
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test connection"));
}

// The picker is made outside the page and placed in it, so the test checks both that it is there
// and that its choice is stored.
TEST_F(SettingsPagesGuiTest, DictationPageHoldsTheRecordingThemePicker)
{
    // Has to be in the services before show() builds the page.
    services.makeRecordingThemePicker = [this] { return new RecordingThemePicker(settings, nullptr); };
    DictationPane& page = show<DictationPane>();
    auto* picker = page.findChild<RecordingThemePicker*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisibleTo(&page));
    picker->themeCard(RecordingTheme::glow)->click();
    EXPECT_EQ(settings.recordingTheme(), RecordingTheme::glow);
    // The value is also read from the defaults by its raw key, so a renamed key or value would be
    // noticed even if the setting still read back correctly.
    EXPECT_EQ(defaults.string(QStringLiteral("recordingTheme")), std::optional<QString>(QStringLiteral("glow")));
    // Grabs the widget around the picker, to show it in its surroundings.
    saveScreenshot(*picker->parentWidget(), QStringLiteral("settings-dictation-theme-picker"));
}

// "Add Provider" from the keyboard: the menu opens on its first provider, so the next Return
// adds it, and closed, the focus is on the button again. Opened with the pointer, the pointer
// picks.
TEST_F(SettingsPagesGuiTest, TheAddProviderMenuTakesTheKeyboardAndGivesItBack)
{
    ProviderPane& page = show<ProviderPane>();
    // Key presses and the return of the focus need an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ASSERT_TRUE(waitUntil([&] { return !page.model().isLoadingKeys(); }));
    QToolButton* button = page.addProviderButton();
    QMenu* menu = button->menu();
    // One way of opening the menu, the way to close it, and whether an item should be current in
    // between.
    struct Way {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
        bool fromKeyboard;
    };
    // The pointer's row sends a press without a release, as the press is what opens the menu; the
    // release follows once the menu is closed.
    const Way ways[] = {
        {"Space, then Escape", [&] { QTest::keyClick(button, Qt::Key_Space); },
         [&] { QTest::keyClick(menu, Qt::Key_Escape); }, true},
        {"a press of the pointer, then Escape",
         [&] { QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center()); },
         [&] { QTest::keyClick(menu, Qt::Key_Escape); }, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        // The menu runs in a loop of its own: what happens in it is checked from inside.
        bool opened = false;
        // Noted while the menu is open, because afterwards the menu no longer tells what was
        // current in it.
        QAction* current = nullptr;
        // Queued before the menu is opened: way.open() may not return until the menu closes, and
        // the timer then fires inside the menu's own loop.
        QTimer::singleShot(0, [&] {
            // Shown, the menu settles on an item on the next turn, if it does.
            if (way.fromKeyboard)
                EXPECT_TRUE(waitUntil([&] { return menu->activeAction() != nullptr; }));
            ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
            // A few more turns of the event loop, so that an item made current late is noticed.
            // This matters for the pointer's row, where none is expected.
            for (int turn = 0; turn < 3; ++turn)
                QCoreApplication::processEvents();
            opened = true;
            current = menu->activeAction();
            // Ends the menu's loop, which lets way.open() below return.
            way.close();
        });
        way.open();
        // Both conditions are needed: a hidden menu alone could also mean that it had not opened
        // yet.
        ASSERT_TRUE(waitUntil([&] { return opened && !menu->isVisible(); }));
        if (way.fromKeyboard) {
            ASSERT_NE(current, nullptr) << "no item is current";
            // value(0) gives null for an empty menu where at(0) would be out of range, and current
            // is known not to be null here.
            EXPECT_EQ(current, menu->actions().value(0));
        } else {
            EXPECT_EQ(current, nullptr) << "the pointer picks the item";
            // Completes the press, so the button is not left held down for what follows.
            QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        }
        // Holds for both ways of opening: the focus returns to the button when the menu closes.
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
}

namespace {

// Runs the fixture once for each desktop theme; the parameter is true for the dark one.
class SettingsPagesTabWalk : public SettingsPagesGuiTest, public ::testing::WithParamInterface<bool> {
protected:
    // Set up after the base fixture and before the test's body, so the theme is in force when the
    // first page is built, and it is undone before the base members go.
    DesktopTheme theme{GetParam()};
};

// Tab from the first control of each page round to it again, under a light desktop theme and a
// dark one: every stop shows its focus and reads by a name, and the page's scroll area, which
// holds the controls, is no stop of its own. The quick action's sheet is walked the same way.
TEST_P(SettingsPagesTabWalk, EveryStopOfEveryPageShowsItsFocusAndHasAName)
{
    // Stored keys, a quick action and both pickers fill the pages, so the walk meets the controls
    // that an empty setup would not show.
    for (const AIProvider provider : {AIProvider::claude, AIProvider::openai})
        ASSERT_TRUE(keychain->saveAPIKey(provider, QStringLiteral("sk-") + displayName(provider)));
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
    // One quick action, so that the list has a row whose edit button can open the sheet.
    settings.setQuickActions({QuickAction(QUuid::createUuid(), QStringLiteral("Shorter"), QStringLiteral("star"),
                                          QStringLiteral("Make it shorter."), ButtonColor::defaultPreset())});
    AppIconController appIcon(nullptr);
    services.makeAppIconPicker = [&appIcon] { return new AppIconPicker(appIcon); };
    services.makeRecordingThemePicker = [this] { return new RecordingThemePicker(settings, nullptr); };

    // Presses Tab once to get onto a control and then walks round from there. Failures are added
    // rather than asserted, so one run reports all the stops at fault.
    const auto walk = [](QWidget& window) {
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr) << "Tab finds no control";
        const TabPass pass = walkTabStops();
        for (const std::string& failure : stopsThatFail(pass))
            ADD_FAILURE() << failure;
        for (const TabStop& stop : pass.stops) {
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop.widget.data()), nullptr)
                << stop.described << " holds the page's controls and takes the focus itself";
        }
    };
    // Takes the pages from the list of available ones, so a page that gains a maker is walked
    // without a change here.
    for (const SettingsPane pane : SettingsPaneContent::availablePanes(services)) {
        SCOPED_TRACE("page " + std::to_string(int(pane)));
        // Destroyed at the end of its round, so the windows of earlier pages do not compete for
        // activation with the next.
        auto content = std::make_unique<SettingsPaneContent>(pane, services);
        content->resize(720, 900);
        content->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(content.get()));
        // Sections that appear while keys are still loading would change the Tab order in the
        // middle of the walk.
        if (auto* provider = qobject_cast<ProviderPane*>(content->page()))
            ASSERT_TRUE(waitUntil([&] { return !provider->model().isLoadingKeys(); }));
        walk(*content);

        // Null on the other pages, which are finished at this point; the quick actions page goes
        // on to its sheet.
        auto* actions = qobject_cast<QuickActionsPane*>(content->page());
        if (!actions)
            continue;
        SCOPED_TRACE("the quick action's sheet");
        ASSERT_FALSE(actions->rows().isEmpty());
        actions->rows().first()->editButton()->click();
        QuickActionEditorView* sheet = actions->editorView();
        ASSERT_NE(sheet, nullptr);
        // The sheet may belong to a window of its own, so the window it sits in is the one that
        // has to be active.
        ASSERT_TRUE(waitUntil([&] { return sheet->isVisible() && sheet->window()->isActiveWindow(); }));
        // Tab is pressed just when the focus is not in the sheet yet; otherwise the walk starts
        // from the control that the sheet chose itself.
        if (!QApplication::focusWidget() || !sheet->isAncestorOf(QApplication::focusWidget()))
            QTest::keyClick(sheet->window(), Qt::Key_Tab);
        const TabPass pass = walkTabStops();
        for (const std::string& failure : stopsThatFail(pass))
            ADD_FAILURE() << failure;
    }
}

// Gives the two runs readable names: false becomes Light and true becomes Dark.
INSTANTIATE_TEST_SUITE_P(DesktopThemes, SettingsPagesTabWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dark" : "Light");
                         });

} // namespace
