// The Cloud Library page and its issues list as the user meets them: the page over a real
// controller talking to the fake service, the list over tables of issues.
#include "app/cloud/CloudBackupIssuesView.h"
#include "app/cloud/CloudLibraryPane.h"
#include "app/cloud/CloudPageStyle.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/LineLimitedLabel.h"
#include "app/ui/MeetingActionStyle.h"
#include "core/cloud/CloudPageText.h"
#include "tests/cloud/CloudControllerFixture.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Renders the widget to a PNG, which nothing here compares with an earlier one. The folder is
// fixed at build time and made when missing, a picture of the same name is overwritten, and a
// failed save marks the test as failed without ending it.
void saveShot(QWidget* widget, const char* name)
{
    const QString folder = QStringLiteral(KESTRELINK_CLOUD_SHOTS_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(folder + QStringLiteral("/%1.png").arg(QLatin1String(name))));
}

// Finds children at any depth that are visible relative to root, so a folded row or a hidden
// button does not count, while root itself need not be on screen. Without a name, children of any
// name are taken. The issues tests search again after a new state instead of keeping pointers to
// widgets the view may have replaced.
template <typename T>
QList<T*> visibleChildren(QWidget* root, const QString& name = {})
{
    QList<T*> found;
    for (T* child : root->findChildren<T*>(name)) {
        if (child->isVisibleTo(root))
            found.append(child);
    }
    return found;
}

// ---- issues list

CloudBackupIssue issue(CloudBackupIssue::Kind kind, const QString& title = QStringLiteral("Weekly sync"))
{
    // A new id on each call keeps two issues of the same kind and title apart.
    CloudBackupIssue made;
    made.id = QUuid::createUuid();
    made.title = title;
    made.date = 790000000;
    made.kind = kind;
    made.detail = QStringLiteral("Detail of ") + title;
    return made;
}

// Gives the cloud item the issue's own id, which is what pairs the two in the list. With lowerCase
// the letters of the id are lower case, so a test can tell whether the pairing ignores case.
CloudLibraryItem itemFor(const CloudBackupIssue& issue, bool lowerCase)
{
    const QString id = uuidText(issue.id);
    return CloudLibraryItem{lowerCase ? id.toLower() : id, QStringLiteral("r1"), issue.title, 790000000, 1};
}

// Puts an issues view on screen and records what its buttons report. The callbacks hold this, so a
// harness has to stay where it was built for as long as its view lives.
struct IssuesHarness {
    explicit IssuesHarness(bool withReview)
    {
        CloudBackupIssuesView::Actions actions;
        // Left unset, onReview tells the view that there is no review action, and the view then
        // shows no review button.
        if (withReview)
            actions.onReview = [this](const QUuid& id) { reviewed.append(id); };
        actions.onRestore = [this](const CloudLibraryItem& item) { restored.append(item); };
        actions.onRetry = [this] { ++retries; };
        actions.onRestoreAsCopy = [this](const CloudLibraryItem& item) { restoredAsCopy.append(item); };
        actions.onReplace = [this](const QUuid& id) { replaced.append(id); };
        view = std::make_unique<CloudBackupIssuesView>(std::move(actions));
        DarkAppearance::apply(view.get());
        // The line-count and height checks depend on a real layout, so the view gets a fixed size
        // and is shown.
        view->resize(560, 400);
        view->show();
    }
    QList<MeetingActionButton*> buttons(const char* name) const
    {
        return visibleChildren<MeetingActionButton>(view.get(), QString::fromLatin1(name));
    }

    std::unique_ptr<CloudBackupIssuesView> view;
    // Each report is appended and the tests compare whole lists, so a click reported twice, or a
    // report after a cancelled question, shows up as an extra element.
    QList<QUuid> reviewed;
    QList<CloudLibraryItem> restored;
    QList<CloudLibraryItem> restoredAsCopy;
    QList<QUuid> replaced;
    int retries = 0;
};

TEST(CloudIssuesList, CountsFoldsAndOffersRetryForHiddenIssues)
{
    struct Case {
        int issues;
        int retryAt; // -1: none
        const char* headline;
        int rowsShown;
        bool showAll;
    };
    // Up to four issues show in full; a fifth is folded away behind the button. The retry issue at
    // index 4 lies in the folded part, so the retry button has to depend on all the issues and not
    // on the rows shown.
    const Case cases[] = {
        {1, -1, "1 item needs attention", 1, false},
        {2, 0, "2 items need attention", 2, false},
        {4, -1, "4 items need attention", 4, false},
        {5, 4, "5 items need attention", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.issues);
        IssuesHarness harness(true);
        QList<CloudBackupIssue> issues;
        for (int i = 0; i < c.issues; ++i)
            issues.append(issue(i == c.retryAt ? CloudBackupIssue::Kind::retry : CloudBackupIssue::Kind::storageFull,
                                QStringLiteral("Issue %1").arg(i)));
        // The second argument holds the cloud items among which the view looks for copies; the
        // last two are whether the page is busy and whether a retry is possible, in that order.
        harness.view->setState(issues, {}, false, true);
        EXPECT_EQ(harness.view->headline()->text(), QString::fromLatin1(c.headline));
        EXPECT_EQ(harness.view->rows().size(), c.rowsShown);
        EXPECT_EQ(harness.view->showAllButton()->isVisibleTo(harness.view.get()), c.showAll);
        EXPECT_EQ(harness.view->retryButton()->isVisibleTo(harness.view.get()), c.retryAt >= 0)
            << "also when its issue is folded away";
        if (c.showAll) {
            EXPECT_EQ(harness.view->showAllButton()->text(), QStringLiteral("Show all 5 items"));
            harness.view->showAllButton()->click();
            EXPECT_EQ(harness.view->rows().size(), 5);
            EXPECT_EQ(harness.view->showAllButton()->text(), QStringLiteral("Show fewer"));
            // A new state keeps the list open; a list that went away comes back folded.
            harness.view->setState(issues, {itemFor(issues[0], false)}, true, true);
            EXPECT_EQ(harness.view->rows().size(), 5);
            saveShot(harness.view.get(), "issues-five-open");
            // Folded and then opened again, the list is open when the empty state arrives. The
            // four rows at the end therefore come from the emptying and not from an earlier click.
            harness.view->showAllButton()->click();
            EXPECT_EQ(harness.view->rows().size(), 4);
            harness.view->showAllButton()->click();
            harness.view->setState({}, {}, false, true);
            harness.view->setState(issues, {}, false, true);
            EXPECT_EQ(harness.view->rows().size(), 4);
        }
        // Other kinds have no action row and no cloud-copy line.
        EXPECT_TRUE(harness.buttons("reviewButton").isEmpty());
        EXPECT_TRUE(visibleChildren<QLabel>(harness.view.get(), QStringLiteral("cloudCopyLine")).isEmpty());
    }
}

TEST(CloudIssuesList, MissingAudioOffersReviewAndTheCloudCopyFoundIgnoringCase)
{
    const CloudBackupIssue missing = issue(CloudBackupIssue::Kind::missingFile);
    const CloudLibraryItem copy = itemFor(missing, true);
    const CloudLibraryItem other{uuidText(QUuid::createUuid()), {}, QStringLiteral("Other"), 0, 0};
    // QUuid would read the braced text as the same id. This item also stands before the right one
    // in the list, so a looser comparison that takes the first match would restore the wrong item.
    const CloudLibraryItem braced{QLatin1Char('{') + uuidText(missing.id) + QLatin1Char('}'), {}, {}, 0, 0};
    IssuesHarness harness(true);
    harness.view->setState({missing}, {other, braced, copy}, false, true);
    saveShot(harness.view.get(), "issues-missing-audio");

    ASSERT_EQ(harness.buttons("reviewButton").size(), 1);
    ASSERT_EQ(harness.buttons("restoreButton").size(), 1);
    EXPECT_EQ(visibleChildren<QLabel>(harness.view.get(), QStringLiteral("cloudCopyLine")).first()->text(),
              QStringLiteral("A cloud copy is available. Restoring keeps your current entry and adds a separate copy."));
    harness.buttons("reviewButton").first()->click();
    harness.buttons("restoreButton").first()->click();
    EXPECT_EQ(harness.reviewed, QList<QUuid>{missing.id});
    EXPECT_EQ(harness.restored, QList<CloudLibraryItem>{copy}) << "the item with the same id, not the braced one";

    // Busy: restore waits; so does retry, which also needs automatic backup on.
    const CloudBackupIssue interrupted = issue(CloudBackupIssue::Kind::retry);
    // Each round takes away one condition for a retry: first the view is busy, then canRetry is
    // false. Restore follows busy alone and so is enabled again in the second round. The retry
    // issue is there because the button shows for that kind.
    for (const auto& [busy, canRetry] : {std::pair(true, true), std::pair(false, false)}) {
        harness.view->setState({missing, interrupted}, {copy}, busy, canRetry);
        EXPECT_EQ(harness.buttons("restoreButton").first()->isEnabled(), !busy);
        EXPECT_FALSE(harness.view->retryButton()->isEnabled());
    }
    harness.view->setState({missing, interrupted}, {copy}, false, true);
    harness.view->retryButton()->click();
    EXPECT_EQ(harness.retries, 1);

    // Without a review action and without a copy, the row only says so.
    IssuesHarness bare(false);
    // The row keeps its cloud-copy line even when the one item listed belongs to something else;
    // the line then says that no copy is shown.
    bare.view->setState({missing}, {other}, false, true);
    EXPECT_TRUE(bare.buttons("reviewButton").isEmpty());
    EXPECT_TRUE(bare.buttons("restoreButton").isEmpty());
    EXPECT_EQ(visibleChildren<QLabel>(bare.view.get(), QStringLiteral("cloudCopyLine")).first()->text(),
              QStringLiteral("No cloud copy is shown for this item. Refresh to check again."));
}

TEST(CloudIssuesList, AChangeOnAnotherComputerOffersTheCloudVersionAsACopyOrReplacingItAfterAQuestion)
{
    const CloudBackupIssue conflict = issue(CloudBackupIssue::Kind::conflict);
    const CloudLibraryItem copy = itemFor(conflict, true);
    IssuesHarness harness(true);
    harness.view->setState({conflict}, {copy}, false, true);
    saveShot(harness.view.get(), "issues-conflict");
    EXPECT_EQ(harness.view->findChild<QWidget*>(QStringLiteral("issueKind"))->accessibleName(),
              QStringLiteral("Changed on another computer"));
    EXPECT_FALSE(harness.view->retryButton()->isVisibleTo(harness.view.get())) << "retrying cannot help";
    EXPECT_TRUE(harness.buttons("reviewButton").isEmpty());
    ASSERT_EQ(harness.buttons("restoreAsCopyButton").size(), 1);
    ASSERT_EQ(harness.buttons("replaceButton").size(), 1);
    harness.buttons("restoreAsCopyButton").first()->click();
    EXPECT_EQ(harness.restoredAsCopy, QList<CloudLibraryItem>{copy});

    // Replacing asks first; only "Replace" goes on.
    for (const char* answer : {"Cancel", "Replace"}) {
        harness.buttons("replaceButton").first()->click();
        // click() has returned while the question is still open, so the view must show it without
        // waiting for an answer. A nested event loop would hold the test inside the click, before
        // it could press anything.
        QMessageBox* question = harness.view->replaceQuestion();
        ASSERT_TRUE(question && question->isVisible());
        EXPECT_TRUE(question->text().contains(conflict.title));
        // The buttons are found by their text, since a message box orders them differently from
        // platform to platform.
        for (QAbstractButton* button : question->buttons()) {
            if (button->text() == QLatin1StringView(answer))
                button->click();
        }
    }
    // One id after two rounds: Cancel reported nothing and left the Replace button working for the
    // second round.
    EXPECT_EQ(harness.replaced, QList<QUuid>{conflict.id});

    // Without a listed copy the button for restoring as a copy goes away. Replace stays, as it
    // reports the issue's id and needs no cloud item; being busy merely disables it.
    harness.view->setState({conflict}, {}, true, true);
    EXPECT_TRUE(harness.buttons("restoreAsCopyButton").isEmpty()) << "no cloud copy listed";
    EXPECT_FALSE(harness.buttons("replaceButton").first()->isEnabled()) << "busy";
    EXPECT_EQ(visibleChildren<QLabel>(harness.view.get(), QStringLiteral("cloudCopyLine")).first()->text(),
              QStringLiteral("No cloud copy is shown for this item. Refresh to check again."));
}

TEST(CloudIssuesList, ALongTitleKeepsTwoLinesALongDetailShowsWhole)
{
    // The title comes to 288 characters, 48 repeated six times, which is more than two lines can
    // hold at the harness's width.
    CloudBackupIssue wordy = issue(CloudBackupIssue::Kind::retry,
                                   QStringLiteral("Quarterly planning with the whole product group ").repeated(6));
    wordy.detail = QStringLiteral("The connection dropped while the second chunk was on its way. ").repeated(5);
    IssuesHarness harness(true);
    harness.view->setState({wordy}, {}, false, true);
    // Wrapping and layout settle in the event loop, so the lines and the label's height are read
    // after a short spin.
    spinEventLoop(10ms);
    const auto* title = harness.view->findChild<LineLimitedLabel*>(QStringLiteral("issueTitle"));
    ASSERT_TRUE(title);
    const QStringList lines = title->shownLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
    const auto* detail = harness.view->findChild<QLabel*>(QStringLiteral("issueDetail"));
    EXPECT_EQ(detail->text(), wordy.detail);
    // heightForWidth gives the height the wrapped text needs at the label's actual width; a lower
    // label would lose its last lines.
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "never cut short";
}

// ---- the page

class CloudPageTest : public CloudControllerTest {
protected:
    // Starts the controller if the test has not done so yet and puts a page over it. Whatever a
    // test sets in the defaults, the library or the fake service before this call is in place when
    // the page is built.
    void show()
    {
        if (!rig.controller)
            rig.start();
        page = std::make_unique<CloudLibraryPane>(cloud(), [this](const QUuid& id) { reviewed.append(id); });
        DarkAppearance::apply(page.get());
        page->resize(760, 900);
        page->show();
    }
    bool shows(QWidget* widget) const { return widget->isVisibleTo(page.get()); }

    // Being a member of this class, the page is destroyed before the controller it works on, which
    // belongs to the base fixture.
    std::unique_ptr<CloudLibraryPane> page;
    QList<QUuid> reviewed;
};

TEST_F(CloudPageTest, SignedOutTheCardSendsTheAddressAsTyped)
{
    // Removed before show() starts the controller, as the address field could otherwise begin with
    // a stored address.
    rig.defaults.remove(CloudLibraryController::serviceAddressKey);
    show();
    EXPECT_TRUE(shows(page->signInCard()));
    EXPECT_FALSE(shows(page->signedInBlocks()));
    EXPECT_TRUE(page->addressField()->text().isEmpty());
    EXPECT_FALSE(page->sendButton()->isEnabled()) << "no e-mail typed";
    // The page shows a scroll bar only while its content does not fit.
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Makes sure that the content fits at full height, since the scroll bar checks would mean
    // nothing otherwise. Half the needed height then forces the bar to appear. Scroll bars follow
    // a layout pass, so the test waits for them instead of reading them at once.
    ASSERT_LT(scroll->widget()->minimumSizeHint().height(), page->height());
    EXPECT_TRUE(waitUntil([&] { return !scroll->verticalScrollBar()->isVisible(); }));
    page->resize(760, scroll->widget()->minimumSizeHint().height() / 2);
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->isVisible(); }));
    page->resize(760, 900);
    EXPECT_TRUE(waitUntil([&] { return !scroll->verticalScrollBar()->isVisible(); }));
    // Return in the e-mail field does the same as the button, so it too must start no login while
    // the field is empty.
    QTest::keyClick(page->emailField(), Qt::Key_Return);
    EXPECT_FALSE(cloud().loginPending());
    saveShot(page.get(), "page-signed-out");

    // A wrong address: nothing goes out, the page says why.
    page->addressField()->setText(QStringLiteral("cloud.example.com"));
    QTest::keyClicks(page->emailField(), QStringLiteral("   "));
    ASSERT_TRUE(page->sendButton()->isEnabled()) << "only an empty address is refused here";
    page->sendButton()->click();
    EXPECT_TRUE(shows(page->errorRow()));
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("Enter the https:// address of a compatible cloud library service."));

    // With a usable service address the same three spaces go out. The address is stored as soon as
    // sending starts, and the login stays pending until the service has refused the e-mail, which
    // settle() waits for.
    page->addressField()->setText(fake.baseUrl().toString());
    QTest::keyClick(page->emailField(), Qt::Key_Return);
    EXPECT_EQ(rig.defaults.string(CloudLibraryController::serviceAddressKey), fake.baseUrl().toString());
    EXPECT_TRUE(cloud().loginPending());
    EXPECT_FALSE(shows(page->errorRow()));
    rig.settle();
    const auto requests = fake.requests("POST", "/auth/request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(QJsonDocument::fromJson(requests.front().body)[QStringLiteral("email")].toString(), QStringLiteral("   "))
        << "sent unchanged";
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("Enter a valid email address.")) << "the service's answer";

    page->emailField()->setText(QString::fromLatin1(email));
    page->sendButton()->click();
    ASSERT_TRUE(cloud().loginPending());
    EXPECT_FALSE(page->emailField()->isEnabled());
    EXPECT_FALSE(page->addressField()->isEnabled());
    EXPECT_FALSE(page->sendButton()->isEnabled());
    EXPECT_EQ(page->sendButton()->text(), QStringLiteral("Waiting for confirmation…"));
    EXPECT_TRUE(shows(page->cancelButton()));
    // The form locks on the click itself, but the hint to check the mail can come later, with the
    // service's answer, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return shows(page->messageLine()); }));
    EXPECT_EQ(page->messageLine()->text(), QStringLiteral("Check your email and confirm the sign-in link."));
    saveShot(page.get(), "page-waiting");

    page->cancelButton()->click();
    EXPECT_FALSE(cloud().loginPending());
    EXPECT_TRUE(page->emailField()->isEnabled());
    EXPECT_TRUE(page->sendButton()->isEnabled());
    EXPECT_FALSE(shows(page->cancelButton()));
    EXPECT_FALSE(shows(page->messageLine()));
}

TEST_F(CloudPageTest, SignedInWithBackupPausedAndNothingOnline)
{
    // The false leaves automatic backup off, and while it is off the manual backup button is
    // disabled as well.
    startSignedIn(false);
    show();
    EXPECT_FALSE(shows(page->signInCard()));
    EXPECT_EQ(page->accountEmail()->text(), QString::fromLatin1(email));
    EXPECT_FALSE(page->automaticBackupSwitch()->isChecked());
    EXPECT_FALSE(page->backupButton()->isEnabled());
    EXPECT_EQ(page->backupButton()->text(), QStringLiteral("Back up now"));
    EXPECT_EQ(page->statusLine()->text(), QStringLiteral("0 items saved online"));
    EXPECT_EQ(page->automaticLine()->text(), QStringLiteral("Automatic backup is paused"));
    EXPECT_EQ(page->statusIcon()->accessibleName(), QStringLiteral("icloud"));
    EXPECT_FALSE(shows(page->lastBackupLine()));
    EXPECT_FALSE(shows(page->issuesView()));
    EXPECT_FALSE(shows(page->restoreGroup()));
    page->restoreDisclosure()->click();
    EXPECT_TRUE(shows(page->noItemsLine()));
    EXPECT_TRUE(page->restoreRows().isEmpty());

    // The switch only asks; it then shows what the controller publishes.
    rig.addEntry(QStringLiteral("Planning"));
    page->automaticBackupSwitch()->click();
    EXPECT_TRUE(cloud().enabled());
    EXPECT_TRUE(page->automaticBackupSwitch()->isChecked());
    rig.settle();
    EXPECT_EQ(page->statusLine()->text(), QStringLiteral("1 items saved online"));
    EXPECT_EQ(page->automaticLine()->text(), QStringLiteral("Automatic backup is on"));
    EXPECT_TRUE(shows(page->lastBackupLine()));
    EXPECT_TRUE(page->lastBackupLine()->text().startsWith(QStringLiteral("Last successful backup: ")));
    EXPECT_EQ(page->messageLine()->text(), QStringLiteral("Cloud library is up to date."));
    // The restore section was opened above and stays open, so the new item gets its row without
    // another click.
    EXPECT_EQ(page->restoreRows().size(), 1);
}

TEST_F(CloudPageTest, BusyDisablesWhatWouldBeRefused)
{
    startSignedIn();
    // These two go online first, so that there are restore buttons to find disabled. The slow
    // entry is added afterwards and is not listed yet while its upload runs, which is why two rows
    // are expected below.
    const LibraryEntry untitled = rig.addEntry(QString());
    const LibraryEntry spaced = rig.addEntry(QStringLiteral(" "));
    cloud().startBackup();
    rig.settle();
    const LibraryEntry slow = rig.addEntry(QStringLiteral("Slow"), patternBytes(100'000, 1));
    // Holds the uploads back so that the page is still busy while it is checked. It has to be set
    // before the second backup starts; the first one is already done and is not slowed.
    fake.delayAnswers("PUT", "/v1/objects/", 400ms);
    show();
    page->restoreDisclosure()->click();
    cloud().startBackup();
    ASSERT_TRUE(cloud().busy());
    EXPECT_EQ(page->statusLine()->text(), QStringLiteral("Updating cloud library…"));
    EXPECT_EQ(page->statusIcon()->accessibleName(), QStringLiteral("arrow.triangle.2.circlepath.icloud"));
    EXPECT_EQ(page->backupButton()->text(), QStringLiteral("Working…"));
    EXPECT_FALSE(page->backupButton()->isEnabled());
    EXPECT_FALSE(page->refreshButton()->isEnabled());
    EXPECT_TRUE(page->signOutButton()->isEnabled());
    ASSERT_EQ(page->restoreButtons().size(), 2);
    for (MeetingActionButton* restore : page->restoreButtons())
        EXPECT_FALSE(restore->isEnabled());
    QStringList titles;
    for (QWidget* row : page->restoreRows())
        titles << row->findChild<LineLimitedLabel*>(QStringLiteral("itemTitle"))->text();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral(" "), QStringLiteral("Untitled recording")}))
        << "an empty title stands in, a blank one shows as it is";
    saveShot(page.get(), "page-busy");
    rig.settle();
    EXPECT_TRUE(page->backupButton()->isEnabled());
    EXPECT_TRUE(rig.isBackedUp(slow) && rig.isBackedUp(untitled) && rig.isBackedUp(spaced));
}

TEST_F(CloudPageTest, IssuesMessageAndErrorShowTogether)
{
    startSignedIn();
    // The entry names an audio file that is never written, so the backup cannot complete it and
    // reports an issue instead.
    LibraryEntry lost = finishedEntry({QStringLiteral("gone.m4a")});
    lost.title = QStringLiteral("Lost audio");
    ASSERT_TRUE(rig.store.upsert(lost));
    // Its copy from another computer is online.
    LibraryEntry online = lost;
    const QString id = uuidText(lost.id);
    CloudLibraryManifest manifest;
    manifest.entry = online;
    // The online copy lists no audio, in step with the manifest's empty audio list, so restoring
    // it needs no chunks from the fake service. It keeps the lost entry's id, without which the
    // issue's row would offer no restore.
    manifest.entry.audioFiles = {};
    fake.setEntry(id, *manifest.toJson());
    cloud().startBackup();
    rig.settle();
    ASSERT_EQ(cloud().backupIssues().size(), 1);
    show();
    EXPECT_TRUE(shows(page->issuesView()));
    EXPECT_EQ(page->issuesView()->headline()->text(), QStringLiteral("1 item needs attention"));
    const auto restores = visibleChildren<MeetingActionButton>(page->issuesView(), QStringLiteral("restoreButton"));
    ASSERT_EQ(restores.size(), 1);
    const auto reviews = visibleChildren<MeetingActionButton>(page->issuesView(), QStringLiteral("reviewButton"));
    ASSERT_EQ(reviews.size(), 1);
    reviews.first()->click();
    EXPECT_EQ(reviewed, QList<QUuid>{lost.id});

    // The failure is set for the next listing, so the error comes from the refresh while a message
    // is shown as well. The page displays the text of the answer's error field.
    fake.failNext("GET", "/v1/entries", ScriptedResponse::text(503, R"({"error":"The cloud library is resting."})"));
    page->refreshButton()->click();
    rig.settle();
    EXPECT_TRUE(shows(page->messageLine()));
    EXPECT_TRUE(shows(page->errorRow()));
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("The cloud library is resting."));
    EXPECT_LT(page->messageLine()->y(), page->errorRow()->y()) << "the message first";
    saveShot(page.get(), "page-issue-and-error");

    // Restoring the cloud copy adds it beside the entry.
    restores.first()->click();
    rig.settle();
    EXPECT_EQ(page->messageLine()->text(), QStringLiteral("Restored to your library."));
    // Two entries: the restored one did not overwrite the entry with the lost audio, although the
    // cloud copy carried the same id.
    EXPECT_EQ(rig.store.entries().size(), 2);
}

TEST_F(CloudPageTest, RestoreRowsExistOnlyWhileOpenAPartAtATimeAndARestoreCanBeCancelled)
{
    startSignedIn();
    // More cloud items than one batch of rows, one of them with a title of a megabyte.
    const int count = int(CloudLibraryPane::restoreRowBatch) + 20;
    for (int i = 0; i < count; ++i) {
        CloudLibraryManifest manifest;
        manifest.entry = finishedEntry();
        manifest.entry.title = i == 0 ? QString(1024 * 1024, QLatin1Char('w')) : QStringLiteral("Meeting %1").arg(i);
        // The dates rise with i and the rows run from newest to oldest, so the huge title at i ==
        // 0 ends up in the last row, where it is looked up below.
        manifest.entry.date = 790000000 + i;
        fake.setEntry(uuidText(manifest.entry.id), *manifest.toJson());
    }
    fake.setPageSize(1000);
    show();
    // The items were put straight into the fake service, so the controller learns of them through
    // a refresh.
    page->refreshButton()->click();
    rig.settle();
    ASSERT_EQ(cloud().items().size(), count);
    EXPECT_TRUE(page->restoreRows().isEmpty()) << "closed: no rows";

    page->restoreDisclosure()->click();
    EXPECT_EQ(page->restoreRows().size(), CloudLibraryPane::restoreRowBatch);
    ASSERT_TRUE(shows(page->showMoreButton()));
    page->showMoreButton()->click();
    EXPECT_EQ(page->restoreRows().size(), count);
    EXPECT_FALSE(shows(page->showMoreButton()));
    const auto* huge = page->restoreRows().last()->findChild<LineLimitedLabel*>(QStringLiteral("itemTitle"));
    // The label's own text is cut to at most 300 characters, ellipsis included, so the megabyte
    // never reaches the layout.
    EXPECT_LE(huge->text().size(), 300);
    EXPECT_TRUE(huge->text().endsWith(QStringLiteral("…")));
    page->restoreDisclosure()->click();
    EXPECT_TRUE(page->restoreRows().isEmpty());
    page->restoreDisclosure()->click();
    EXPECT_EQ(page->restoreRows().size(), CloudLibraryPane::restoreRowBatch) << "opened anew, one batch";

    // A restore shows how far it has come, with a Cancel.
    EXPECT_FALSE(shows(page->restoreProgressRow()));
    // Delays the entry by 400 ms so that the restore is still running when Cancel is pressed. The
    // 500 ms spin afterwards outlasts that delay: a late answer has had time to arrive, and
    // neither a library entry nor an error may come of it.
    fake.delayAnswers("GET", "/v1/entries/", 400ms);
    page->restoreButtons().first()->click();
    ASSERT_TRUE(shows(page->restoreProgressRow()));
    saveShot(page.get(), "page-restoring");
    page->cancelRestoreButton()->click();
    EXPECT_FALSE(shows(page->restoreProgressRow()));
    EXPECT_EQ(page->backupButton()->text(), QStringLiteral("Back up now"));
    spinEventLoop(500ms);
    rig.settle();
    EXPECT_TRUE(rig.store.entries().isEmpty());
    EXPECT_FALSE(shows(page->errorRow()));
}

} // namespace
