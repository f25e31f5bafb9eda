/*
 * Drives a shown library window with key, mouse, menu and accessibility events and checks what a
 * user or a screen reader finds there. The tests open a store, show the window, act on it or on
 * the fakes, and compare the view, the store, the navigation and the calls the fake coordinator
 * noted. What the coordinator publishes is mostly read back at once. Laying out long lists, moving
 * to the Trash, starting a recording and transcribing finish on later turns of the event loop, so
 * the tests wait for them, and a check made too early would prove nothing.
 */
#include "app/library/RecordMeetingPopover.h"
#include "app/library/EntryListView.h"
#include "app/library/LibraryAudioPlayerView.h"
#include "app/library/LibraryControls.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/SectionActionBar.h"
#include "app/library/SettingsSidebar.h"
#include "app/shell/AppIconController.h"
#include "app/shell/AppIconPicker.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/FocusedButtonKeys.h"
#include "app/ui/MenuClosing.h"
#include "core/common/PlatformTexts.h"
#include "core/library/EntryListModel.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryViewController.h"
#include "core/library/LibraryViewState.h"
#include "tests/library/LibraryWindowFixture.h"
#include "tests/library/ScriptedPlayback.h"
#include "tests/support/ButtonKeys.h"
#include "tests/support/FocusIndicator.h"
#include "tests/library/LibraryFixtures.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string_view>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using test::entryOn;
using test::saveShot;
using test::waitUntil;
using Access = platform::AudioDeviceMonitor::DeviceAccess;

// Compares the whole text and looks only at the menu's own actions, not into submenus. The result
// is null when no action has that text.
QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Keeps the order of the menu, so comparing the result with a list checks the order of the actions
// and that there are no others.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Meetings an hour apart, newest first.
QList<LibraryEntry> hourlyMeetings(int count)
{
    // Entry i is dated 800000000 - i * 3600, so index 0 is the newest and the index order is the
    // order of the rows. With 60 entries the last is 59 hours, or 212400 seconds, older than the
    // first.
    QList<LibraryEntry> entries;
    for (int i = 0; i < count; ++i)
        entries << entryOn(Kind::meeting, QStringLiteral("Meeting %1").arg(i), 800000000.0 - i * 3600.0);
    return entries;
}

// Adds nothing to the fixture. It gives the tests below their suite name.
class LibraryWindow : public test::LibraryWindowTest {};

// Picks an entry in the middle of 60, opens its menu, and then changes the store under it. The
// changes touch the picked row itself or rows below it, so the rows above keep their heights and
// the picked row must stay at exactly the same pixel.
TEST_F(LibraryWindow, ABackgroundSaveKeepsTheScrollTheSelectionAndAnOpenMenu)
{
    const QList<LibraryEntry> entries = hourlyMeetings(60);
    openStore(entries);
    show();
    QScrollBar* scroll = list()->verticalScrollBar();
    // Long lists are laid out in batches: wait for the last row.
    ASSERT_TRUE(waitUntil([&] { return !list()->entryRect(entries.last().id).isEmpty(); }));
    // A reference into `entries`, which is const here; the changed versions further down are
    // copies, so `picked` keeps the title it was stored with.
    const LibraryEntry& picked = entries[30];
    // entryRect() answers in viewport coordinates, so the current scroll value is added to get the
    // place in the whole list. Taking 40 off leaves the row 40 pixels below the top edge: a row at
    // 2000 in the list is reached with a scroll value of 1960.
    scroll->setValue(list()->entryRect(picked.id).top() + scroll->value() - 40);
    clickEntry(picked.id);
    ASSERT_EQ(view->state().selection(), picked.id);
    const int position = scroll->value();
    // Makes sure the list really is scrolled far down. Near zero, a list that jumped back to its
    // top could pass for one that kept its place.
    ASSERT_GT(position, 1000);

    const QRect row = list()->entryRect(picked.id);
    // The right click below is aimed at this point, so the point has to belong to the picked row
    // and not to a neighbour or a day line.
    EXPECT_EQ(list()->indexAt(row.center()).data(EntryListModel::EntryIDRole).value<QUuid>(), picked.id);
    // The event carries the same point twice, in viewport and in screen coordinates, and goes to
    // the viewport, which is where an item view gets its mouse events.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, row.center(), list()->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list()->viewport(), &rightClick);
    // sendEvent() has returned while the menu is up, so the menu runs no event loop of its own and
    // the test can go on changing the store beneath it.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionTexts(menu), QStringList{"Move to Trash"});

    // A model reset makes an item view drop its current index and selection. Counting starts after
    // the first load, so from here the store's changes must arrive as single row changes.
    QSignalSpy resets(&view->list(), &QAbstractItemModel::modelReset);
    LibraryEntry changed = picked;
    changed.title = QStringLiteral("Renamed while the menu is open");
    ASSERT_TRUE(store->upsert(changed));
    // Entry 45 lies below the picked entry 30, as do the added entry, older than the last one, and
    // entry 50, which is trashed.
    LibraryEntry lower = entries[45];
    lower.transcript = QStringLiteral("a transcript arrived");
    ASSERT_TRUE(store->upsert(lower));
    // Rows that come and go below have the whole list laid out again.
    ASSERT_TRUE(store->upsert(entryOn(Kind::meeting, QStringLiteral("imported, older"), entries.last().date - 10)));
    ASSERT_TRUE(store->trash(entries[50].id).has_value());
    QApplication::processEvents();
    // The layout in batches goes on over several turns of the event loop, so one processEvents()
    // might check the scroll value before a late batch has had the chance to move it.
    test::spinEventLoop(std::chrono::milliseconds(50));

    EXPECT_EQ(scroll->value(), position);
    EXPECT_EQ(list()->entryRect(picked.id).top(), row.top()) << "the rows above did not change";
    EXPECT_EQ(view->state().selection(), picked.id);
    EXPECT_EQ(QApplication::activePopupWidget(), menu) << "the menu stays open";
    EXPECT_EQ(resets.size(), 0);
    // Closed by hand, since an open popup would otherwise still be there when the view is torn
    // down.
    menu->close();
}

// In a long list End and Home show what they pick, also pressed while the list is still laid
// out in batches from its top, when the last rows have no place yet.
TEST_F(LibraryWindow, EndAndHomeShowWhatTheyPickInALongList)
{
    // With 1000 entries the last row is still without a place when the first rows can be seen. The
    // 60 of the test above would be laid out too soon for that.
    const QList<LibraryEntry> entries = hourlyMeetings(1000);
    openStore(entries);
    show();
    // Waits for the first row and no more. Waiting for the last one, as other tests do, would let
    // the batches finish before End is pressed.
    ASSERT_TRUE(waitUntil([&] { return !list()->entryRect(entries[0].id).isEmpty(); }));
    // An entry counts as shown when its row has a place and the whole of it lies inside the
    // viewport; a row cut off at an edge does not count.
    const auto shown = [&](const LibraryEntry& entry) {
        const QRect rect = list()->entryRect(entry.id);
        return !rect.isEmpty() && list()->viewport()->rect().contains(rect);
    };
    // The model gives day lines rows of their own, so an entry's row is not its index in `entries`
    // and has to be looked up.
    const auto rowOf = [&](const LibraryEntry& entry) { return view->list().rowOfEntry(entry.id); };
    for (const char* round : {"as the list first shows", "as it is laid out again"}) {
        SCOPED_TRACE(round);
        // Both rounds start from the top. In the second this holds because Home ended the first
        // round there.
        ASSERT_EQ(list()->verticalScrollBar()->value(), 0);
        // `round` is a C string, so it is wrapped to compare the characters and not the addresses.
        // The second round throws the finished layout away and starts the batches again.
        if (std::string_view(round) != "as the list first shows")
            list()->doItemsLayout();
        // This is the condition the test is about: the row End is going to pick must not have a
        // place yet. Were the layout quicker than expected, the test would stop here and not pass
        // for the wrong reason.
        ASSERT_TRUE(list()->entryRect(entries.last().id).isEmpty()) << "the batches had already reached the end";

        QTest::keyClick(list(), Qt::Key_End);
        EXPECT_EQ(view->state().selection(), entries.last().id);
        EXPECT_TRUE(shown(entries.last())) << "End left the list at " << list()->verticalScrollBar()->value();
        EXPECT_EQ(list()->currentIndex().row(), rowOf(entries.last())) << "where screen readers look";
        // The batches still to come leave it in view.
        test::spinEventLoop(std::chrono::milliseconds(100));
        EXPECT_TRUE(shown(entries.last()));

        QTest::keyClick(list(), Qt::Key_Home);
        EXPECT_EQ(view->state().selection(), entries[0].id);
        EXPECT_TRUE(shown(entries[0]));
        EXPECT_EQ(list()->verticalScrollBar()->value(), 0) << "with its day line";
        EXPECT_EQ(list()->currentIndex().row(), rowOf(entries[0]));
    }
}

// The list from the keyboard alone: the arrows, Home and End pick the entry above or below,
// over the day lines, and bring it into view; the Menu key and Shift+F10 open the selected
// row's menu at the row, once.
TEST_F(LibraryWindow, TheListWorksFromTheKeyboardAlone)
{
    // The 40 entries reach over 39 hours, which is longer than a day, so at least one day line
    // stands between two of them.
    const QList<LibraryEntry> entries = hourlyMeetings(40);
    openStore(entries);
    show();
    ASSERT_TRUE(waitUntil([&] { return !list()->entryRect(entries.last().id).isEmpty(); }));
    ASSERT_EQ(view->state().selection(), entries[0].id);
    // Returns the selection as it is right after the key. No event loop turn lies between, so a
    // selection that followed later would fail the comparisons below.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(list(), key, modifiers);
        return view->state().selection();
    };
    const auto rowOf = [&](const LibraryEntry& entry) { return view->list().rowOfEntry(entry.id); };
    // The first entry of the second day sits below its day line.
    qsizetype nextDay = 1;
    // Neighbours of one day have rows that differ by 1. A day line between them takes a row, which
    // makes the difference 2 and ends the loop at the first entry of the next day. With five
    // entries on the first day, nextDay ends as 5.
    while (rowOf(entries[nextDay]) == rowOf(entries[nextDay - 1]) + 1)
        ++nextDay;
    ASSERT_LT(nextDay, entries.size()) << "the fixture spans two days";

    EXPECT_EQ(press(Qt::Key_Down), entries[1].id);
    EXPECT_EQ(press(Qt::Key_Up), entries[0].id);
    EXPECT_EQ(press(Qt::Key_Up), entries[0].id) << "the first entry stays picked";
    // The selection is back on entry 0 here, so nextDay - 1 presses reach the last entry of the
    // first day. If nextDay is 5, four presses lead to entry 4, and the next Down has to cross the
    // day line.
    for (qsizetype i = 1; i < nextDay; ++i)
        press(Qt::Key_Down);
    EXPECT_EQ(press(Qt::Key_Down), entries[nextDay].id) << "over the day line";
    EXPECT_EQ(press(Qt::Key_Up), entries[nextDay - 1].id);
    EXPECT_EQ(press(Qt::Key_End), entries.last().id);
    EXPECT_TRUE(list()->viewport()->rect().contains(list()->entryRect(entries.last().id))) << "scrolled to it";
    EXPECT_EQ(press(Qt::Key_Down), entries.last().id);
    EXPECT_EQ(press(Qt::Key_Home), entries[0].id);
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0) << "with its day line";
    EXPECT_EQ(list()->currentIndex().row(), rowOf(entries[0])) << "where screen readers look";

    // Home left entry 0 selected, so this moves to entry 1. The key and menu checks that follow
    // then cannot pass by falling back to the first entry.
    press(Qt::Key_Down);
    // Space plays or pauses the selected recording from the list, as in the player.
    QSignalSpy playback(list(), &EntryListView::playbackToggleRequested);
    EXPECT_EQ(press(Qt::Key_Space), entries[1].id) << "Space keeps the selection";
    // One press must ask once, and the signal carries the id of the entry, not its row.
    ASSERT_EQ(playback.size(), 1);
    EXPECT_EQ(playback.first().first().value<QUuid>(), entries[1].id);

    const QRect row = list()->entryRect(entries[1].id);
    // The row's rect is moved to screen coordinates because a menu is a window of its own and its
    // pos() is given in those.
    const QRect onScreen(list()->viewport()->mapToGlobal(row.topLeft()), row.size());
    // Three ways to ask for the same menu. The loop runs the same checks on each of them, and
    // `name` tells in a failure which one went wrong.
    const struct {
        const char* name;
        std::function<void()> ask;
    } ways[] = {
        {"Menu key", [&] { QTest::keyClick(list(), Qt::Key_Menu); }},
        {"Shift+F10", [&] { QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier); }},
        {"the desktop's menu event", [&] {
             // A keyboard request still carries a global position, here that of the mouse cursor.
             // The menu has to open at the selected row all the same, so that position must not be
             // used.
             QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
             QApplication::sendEvent(list(), &event);
         }},
    };
    // The row menus are children of the view, so counting its menus shows how many one request
    // made. A second menu under the first would not be seen through activePopupWidget(), which
    // gives one popup.
    const qsizetype menusBefore = view->findChildren<QMenu*>().size();
    for (const auto& way : ways) {
        way.ask();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << way.name;
        EXPECT_EQ(view->findChildren<QMenu*>().size(), menusBefore + 1) << way.name << ": one menu";
        EXPECT_EQ(actionTexts(menu), QStringList{"Move to Trash"}) << way.name;
        EXPECT_TRUE(onScreen.contains(menu->pos())) << way.name << ": the menu opens at the row";
        menu->close();
        // Closing the menu only posts its deletion. Carrying it out here brings the count back to
        // menusBefore; otherwise the next way would find one menu too many.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {

// The objects under `node` that say they have the focus.
QStringList focusedNodes(QAccessibleInterface* node, int depth = 0)
{
    QStringList found;
    // A child can be missing, and the depth limit ends the walk in a tree that leads back into
    // itself. The root has depth 0, so nodes down to depth 40 are looked at.
    if (!node || depth > 40)
        return found;
    // Gives the role's number and then the name in quotes, such as 34 "Notes" for a list item
    // called Notes. The test builds its expected texts with the same pattern, so the two have to
    // change together.
    if (node->state().focused)
        found << QStringLiteral("%1 \"%2\"").arg(int(node->role())).arg(node->text(QAccessible::Name));
    for (int i = 0; i < node->childCount(); ++i)
        found << focusedNodes(node->child(i), depth + 1);
    return found;
}

} // namespace

// One object has the focus at a time: the list's current row says it has it while the list has
// the keyboard, and no longer once the keyboard went elsewhere.
TEST_F(LibraryWindow, OnlyTheObjectWithTheKeyboardSaysItHasTheFocus)
{
    const QList<LibraryEntry> entries = hourlyMeetings(3);
    openStore(entries);
    show();
    // A widget has the keyboard focus only while its window is the active one, so hasFocus() below
    // would never turn true without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(waitUntil([&] { return !list()->entryRect(entries.last().id).isEmpty(); }));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(window, nullptr);
    QLineEdit* search = view->librarySidebar()->searchField();
    // The list's accessible children are numbered like the model's rows, day lines included, so
    // the model's row leads to the child. Its name is read once here and compared in both rounds.
    const QString row = QAccessible::queryAccessibleInterface(list())->child(view->list().rowOfEntry(entries[1].id))
                            ->text(QAccessible::Name);

    // The second round returns to a list whose current row has not changed, so the row has to
    // report the focus again because the keyboard came back, not because the row moved.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first visit" : "back in the list");
        list()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return list()->hasFocus(); }));
        // Down moves from entry 0 to entry 1. Pressed again in the second round it would go on to
        // entry 2, and the check of the selection would fail.
        if (round == 0)
            QTest::keyClick(list(), Qt::Key_Down);
        ASSERT_EQ(view->state().selection(), entries[1].id);
        // Here it is enough that the row is among the nodes found. With the search field the whole
        // result must be that one field, and this is what shows that the row has given up its
        // claim.
        EXPECT_TRUE(focusedNodes(window).contains(QStringLiteral("%1 \"%2\"").arg(int(QAccessible::ListItem)).arg(row)))
            << "the picked row is where the list's focus is: " << focusedNodes(window).join(QStringLiteral(", ")).toStdString();

        search->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));
        EXPECT_EQ(focusedNodes(window), QStringList{QStringLiteral("%1 \"%2\"")
                                                        .arg(int(QAccessible::EditableText))
                                                        .arg(QAccessible::queryAccessibleInterface(search)->text(QAccessible::Name))});
    }
}

// Makes saving fail by putting a folder in the place of the index file, then checks the banner's
// text and place. No event is processed between the refused upsert() and the first look, so the
// banner must show at once.
TEST_F(LibraryWindow, TheStorageBannerShowsWhileTheStoreRefuses)
{
    openStore(hourlyMeetings(2));
    show();
    ASSERT_FALSE(view->storageBanner()->isVisible());
    const QString index = QDir(LibraryStore::defaultDirectory()).filePath(QStringLiteral("library.json"));
    // The file has to go first, as mkpath() cannot make a folder where a file of that name stands.
    ASSERT_TRUE(QFile::remove(index));
    ASSERT_TRUE(QDir().mkpath(index)); // a folder where the index belongs: every save fails
    EXPECT_FALSE(store->upsert(entryOn(Kind::meeting, QStringLiteral("new"), 800000001.0)));

    QLabel* banner = view->storageBanner();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("Could not save the library: ")));
    // Said once, in room of its own at the bottom of the main area: it lies over no control.
    QApplication::processEvents();
    // The banner and the controls have different parents, so their rects are compared in the
    // coordinates of the window.
    const QRect frame(banner->mapTo(view.get(), QPoint()), banner->size());
    EXPECT_LE(frame.bottom(), view->height());
    EXPECT_GT(frame.top(), view->height() / 2);
    for (QWidget* control : view->findChildren<QWidget*>()) {
        // Looks at visible widgets that can take the focus. The banner's own ancestors are left
        // out because they contain it and would overlap it in any layout.
        if (control == banner || !control->isVisible() || control->focusPolicy() == Qt::NoFocus || control->isAncestorOf(banner))
            continue;
        const QRect area(control->mapTo(view.get(), QPoint()), control->size());
        EXPECT_FALSE(area.intersects(frame)) << control->metaObject()->className() << " "
                                             << control->accessibleName().toStdString();
    }
    // Finds the banner by its object name, which therefore must stay "storageBanner". A second
    // label would mean that the same failure is told twice.
    EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("storageBanner")).size(), 1);
}

// Publishes one error after another and follows one message box through them. The pointer taken
// after the first error is used to the end, so the view has to reuse that box and keep it when it
// is hidden.
TEST_F(LibraryWindow, OneAlertShowsTheErrorAndOKClearsIt)
{
    openStore(hourlyMeetings(1));
    show();
    // Setting a field of the fake changes nothing on screen by itself. publish() is what makes the
    // window look at the coordinator again.
    meeting.errorText = QStringLiteral("The recording could not start.");
    meeting.publish();
    QMessageBox* alert = view->alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), "Kestrelink");
    EXPECT_EQ(alert->text(), "The recording could not start.");

    meeting.errorText = QStringLiteral("Another failure.");
    meeting.publish();
    EXPECT_EQ(view->findChildren<QMessageBox*>().size(), 1);
    EXPECT_EQ(alert->text(), "Another failure.");
    // A server's error page is shown as the text it is, never drawn as a page.
    const QString page = QStringLiteral("<html><body><h1>502 Bad Gateway</h1><p>nginx</p></body></html>");
    meeting.errorText = page;
    meeting.publish();
    // Asks the label inside the box, which Qt names qt_msgbox_label. alert->text() would give the
    // string back unchanged even if it were drawn as rich text.
    auto* message = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(message)->text(QAccessible::Name), page);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), "OK");
    alert->buttons().first()->click();
    // OK must reach the coordinator and clear the error there; an alert that only hid itself would
    // leave the error standing.
    EXPECT_EQ(meeting.error(), std::nullopt);
    EXPECT_FALSE(alert->isVisible());

    // An error cleared elsewhere takes the alert away without clearing anything again.
    meeting.errorText = QStringLiteral("Third.");
    meeting.publish();
    ASSERT_TRUE(alert->isVisible());
    // Drops the calls noted so far, so that a request to clear the error, sent while the alert is
    // being taken away, would be the only thing in the list.
    meeting.calls.clear();
    meeting.errorText.reset();
    meeting.publish();
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(meeting.calls.isEmpty());
}

// Trashes one entry with success and then one with a failure. In both halves the menu's action is
// triggered without opening the menu, since the subject is the move and not the popup.
TEST_F(LibraryWindow, TrashMovesTheEntryAwayAndAFailureShowsInTheAlert)
{
    QList<LibraryEntry> entries = hourlyMeetings(3);
    openStore(entries);
    // Each entry needs a folder on disk, because it is that folder, under its own name, which the
    // test looks for in the Trash.
    for (const LibraryEntry& entry : entries)
        ASSERT_TRUE(store->folder(entry.id).has_value());
    show(false);
    clickEntry(entries[0].id);

    QMenu* menu = view->makeRowMenu(entries[0].id);
    actionNamed(menu, QStringLiteral("Move to Trash"))->trigger();
    // Right after trigger() the entry must still be there. It leaves on a later turn of the event
    // loop, which is why the next line waits.
    EXPECT_TRUE(test::entryOf(*store, entries[0].id).has_value()) << "the move runs on its own turn";
    ASSERT_TRUE(waitUntil([&] { return !test::entryOf(*store, entries[0].id); }));
    // The Trash keeps what it holds under Trash/files. Only the last part of the entry's folder
    // path is used, so a folder named X is expected at Trash/files/X.
    const QString inTrash = QDir(xdg.dataHome()).filePath(QStringLiteral("Trash/files/") + QFileInfo(store->folderPath(entries[0].id)).fileName());
    EXPECT_TRUE(QFileInfo(inTrash + QStringLiteral("/entry.json")).isFile());
    // With entry 0 gone the newest one left is entry 1, and the selection moves there without a
    // click.
    EXPECT_EQ(view->state().selection(), entries[1].id) << "the newest entry left is selected";
    EXPECT_FALSE(view->list().isListed(entries[0].id));

    // A file where the Trash belongs: the entry stays, and the window shows the failure
    // itself, having no coordinator to hold it.
    ASSERT_TRUE(QDir(QDir(xdg.dataHome()).filePath(QStringLiteral("Trash"))).removeRecursively());
    // The first move made the Trash folder, so it is removed before a plain file can take its
    // name. No folder can then be made inside it, and the second move fails.
    ASSERT_TRUE(test::writeAll(QDir(xdg.dataHome()).filePath(QStringLiteral("Trash")), "in the way"));
    // "Move to Trash" is the last action of a row menu.
    view->makeRowMenu(entries[1].id)->actions().last()->trigger();
    ASSERT_TRUE(waitUntil([&] { return view->alert() && view->alert()->isVisible(); }));
    EXPECT_TRUE(view->alert()->text().contains(QStringLiteral("Trash")));
    EXPECT_TRUE(test::entryOf(*store, entries[1].id).has_value());
    EXPECT_EQ(view->state().selection(), entries[1].id);
    view->alert()->buttons().first()->click();
    // OK clears the error the view holds itself. A test with a coordinator would ask the
    // coordinator for it.
    EXPECT_EQ(view->errorText(), std::nullopt);
}

// After Move to Trash from the keyboard the row that reports the focus to assistive tools is
// the selected one, not whatever row the removal left current (a day's header, say).
TEST_F(LibraryWindow, AfterARemovalTheCurrentRowIsTheSelectedOne)
{
    // Two a day, on three days: every day's last entry is followed by the next day's header.
    QList<LibraryEntry> entries;
    // i / 2 is a whole-number division and gives the day, i % 2 the place within the day. Entry 3
    // is dated 800000000 - 86400 - 60: one day back and a minute below entry 2.
    for (int i = 0; i < 6; ++i)
        entries << entryOn(Kind::meeting, QStringLiteral("Meeting %1").arg(i), 800000000.0 - (i / 2) * 86400.0 - (i % 2) * 60.0);
    openStore(entries);
    show(false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    // The order of the cases matters, as each works on what the ones before left. Trashing 1
    // leaves 0 alone on its day, trashing 0 then removes the whole day with its header, 5 is the
    // last entry, and 3 finally stands between 2 and 4.
    const struct {
        const char* name;
        int trashed;
    } rows[] = {{"a day's last entry", 1}, {"the first entry", 0}, {"the last entry", 5}, {"one in the middle", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QUuid id = entries[row.trashed].id;
        clickEntry(id);
        // Focus on the list makes its current row the one an assistive tool is told about.
        list()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return list()->hasFocus(); }));
        actionNamed(view->makeRowMenu(id), QStringLiteral("Move to Trash"))->trigger();
        ASSERT_TRUE(waitUntil([&] { return !view->list().isListed(id); }));
        // Gives the view a turn to settle its current row after the removal, so that the lasting
        // state is checked and not the one in the middle of it.
        QApplication::processEvents();
        // Hides the table of cases of the same name. The list's own model is used, because
        // currentIndex() numbers its rows.
        const auto* rows = qobject_cast<const EntryListModel*>(list()->model());
        ASSERT_NE(rows, nullptr);
        ASSERT_TRUE(view->state().selection().has_value()) << "nothing is selected";
        const int selected = rows->rowOfEntry(*view->state().selection());
        // A selected entry that is not listed would have no row to compare with, so this is
        // checked first.
        ASSERT_GE(selected, 0);
        EXPECT_EQ(list()->currentIndex().row(), selected);
    }
}

// A busy entry is kept out of the Trash at two points: when the menu is made, where the action is
// disabled, and when the action runs, where the entry is looked at again. The second half triggers
// an action that was enabled while the entry was still idle.
TEST_F(LibraryWindow, BusyEntriesStayOutOfTheTrash)
{
    QList<LibraryEntry> entries = hourlyMeetings(2);
    // Puts one entry into each section, so the test changes the section before it asks for the
    // menu of the other entry.
    entries[1].kind = Kind::dictation;
    openStore(entries);
    entries[1].status = Status::recording; // a load would have repaired it
    ASSERT_TRUE(store->upsert(entries[1]));
    ASSERT_TRUE(store->folder(entries[0].id).has_value());
    show();
    view->state().setSection(LibrarySection::dictations);
    EXPECT_FALSE(actionNamed(view->makeRowMenu(entries[1].id), QStringLiteral("Move to Trash"))->isEnabled())
        << "a dictation still recording";

    // The menu was opened while the meeting was idle; by the time it is chosen a
    // transcription has taken the entry up.
    view->state().setSection(LibrarySection::meetings);
    // The action is kept while the entry's state changes beneath it, as happens when a menu stays
    // open for a while.
    QAction* trash = actionNamed(view->makeRowMenu(entries[0].id), QStringLiteral("Move to Trash"));
    ASSERT_TRUE(trash->isEnabled());
    LibraryEntry busy = entries[0];
    busy.status = Status::transcribing;
    ASSERT_TRUE(store->upsert(busy));
    // The stored status alone does not make the entry busy. The coordinator has to name it as the
    // one it is processing, and the last part of the test shows the difference.
    meeting.processing = busy.id;
    meeting.publish();
    trash->trigger();
    // A move would only run on a later turn, so the entry's presence means something only after
    // the event loop has had time to run it.
    test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_TRUE(test::entryOf(*store, busy.id).has_value());
    EXPECT_TRUE(QFileInfo(store->folderPath(busy.id)).isDir()) << "its recorder's folder stays in the library";

    // Once the coordinator moved on, the status it left behind keeps nothing.
    meeting.processing.reset();
    meeting.publish();
    // The stored status still says transcribing; only the coordinator has let go. The menu is made
    // anew, because its actions are enabled or disabled for the state at that time.
    QMenu* menu = view->makeRowMenu(busy.id);
    ASSERT_TRUE(actionNamed(menu, QStringLiteral("Move to Trash"))->isEnabled());
    actionNamed(menu, QStringLiteral("Move to Trash"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !test::entryOf(*store, busy.id); }));
}

// A library another instance holds is listed but never written: "Move to Trash" is disabled
// and says why. A menu opened before saves began to fail leaves the entry and the selection
// alone and shows the refusal.
TEST_F(LibraryWindow, AReadOnlyLibraryKeepsItsEntriesAndSaysWhy)
{
    const QList<LibraryEntry> entries = hourlyMeetings(2);
    openStore(entries);
    ASSERT_TRUE(store->folder(entries[0].id).has_value());
    // The first store stays alive in `holder`, so the one opened next finds the library already
    // taken and becomes read-only.
    auto holder = std::move(store);
    store = std::make_unique<LibraryStore>(LibraryStore::defaultDirectory());
    ASSERT_TRUE(store->isReadOnly());
    show();
    clickEntry(entries[0].id);
    QMenu* menu = view->makeRowMenu(entries[0].id);
    QAction* refused = actionNamed(menu, QStringLiteral("Move to Trash"));
    EXPECT_FALSE(refused->isEnabled());
    EXPECT_EQ(refused->toolTip(), PlatformTexts::libraryOpenInAnotherWindow());
    // QMenu shows no tooltips unless told to, so without this the reason would be set on the
    // action but never seen.
    EXPECT_TRUE(menu->toolTipsVisible());

    // The view goes before the store it points to, and both stores go before the library is opened
    // again. While `holder` lived, the new store would be read-only as well.
    view.reset();
    store.reset();
    holder.reset();
    // Nothing is written here, so the store loads the two entries the first openStore() left on
    // disk.
    openStore({});
    ASSERT_FALSE(store->isReadOnly());
    show(false);
    clickEntry(entries[0].id);
    // Taken while saving still works, so the action is enabled. Only afterwards is the index
    // replaced, and the refusal has to come when the action runs.
    QAction* early = actionNamed(view->makeRowMenu(entries[0].id), QStringLiteral("Move to Trash"));
    ASSERT_TRUE(early->isEnabled());
    const QString index = QDir(LibraryStore::defaultDirectory()).filePath(QStringLiteral("library.json"));
    ASSERT_TRUE(QFile::remove(index));
    ASSERT_TRUE(QDir().mkpath(index)); // a folder where the index belongs: every save fails
    // This failed save is what gives the store its storage error, the text the alert is compared
    // with below.
    EXPECT_FALSE(store->upsert(entryOn(Kind::meeting, QStringLiteral("new"), 800000001.0)));
    early->trigger();
    ASSERT_TRUE(waitUntil([&] { return view->alert() && view->alert()->isVisible(); }));
    EXPECT_EQ(view->alert()->text(), store->storageError().value_or(QString()));
    EXPECT_TRUE(test::entryOf(*store, entries[0].id).has_value());
    EXPECT_TRUE(QFileInfo(store->folderPath(entries[0].id)).isDir());
    EXPECT_EQ(view->state().selection(), entries[0].id);
}

// An empty list draws nothing, so it is no Tab stop; with an entry it is one again.
TEST_F(LibraryWindow, AnEmptyListIsNoTabStop)
{
    openStore({});
    show();
    ASSERT_NE(list(), nullptr);
    // Only the Tab bit is asked for, because wider policies such as Qt::StrongFocus contain it
    // together with others.
    EXPECT_FALSE(list()->focusPolicy() & Qt::TabFocus) << "an empty list takes a Tab stop";
    ASSERT_TRUE(store->upsert(entryOn(Kind::meeting, QStringLiteral("First"), 800000001.0)));
    EXPECT_TRUE(waitUntil([&] { return bool(list()->focusPolicy() & Qt::TabFocus); }));
    // No dictations yet: their list is empty again.
    view->controller().chooseSection(LibrarySection::dictations);
    EXPECT_TRUE(waitUntil([&] { return !(list()->focusPolicy() & Qt::TabFocus); }));
}

// One button serves both sections, so its text, whether it is enabled and what it does are checked
// as the section and the coordinator change. The checks follow publish() directly, with no waiting
// in between.
TEST_F(LibraryWindow, ThePrimaryActionFollowsTheSectionAndTheCoordinator)
{
    openStore(hourlyMeetings(1));
    show();
    MeetingActionButton* primary = view->sectionBar()->primaryButton();
    EXPECT_EQ(primary->text(), "Record a meeting");
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_EQ(view->sectionBar()->sectionLabel()->text(), "Meetings");

    meeting.starting = true;
    meeting.publish();
    EXPECT_EQ(primary->text(), "Starting…");
    EXPECT_FALSE(primary->isEnabled());
    // The button draws its content fainter while it is disabled, here at 0.4.
    EXPECT_DOUBLE_EQ(primary->contentOpacity(), 0.4);
    meeting.starting = false;
    // A fresh id that belongs to no entry will do: that the coordinator records something is
    // enough to refuse a dictation.
    meeting.recording = QUuid::createUuid();
    meeting.publish();
    view->controller().chooseSection(LibrarySection::dictations);
    EXPECT_EQ(primary->text(), "Start dictation");
    EXPECT_FALSE(primary->isEnabled()) << "no dictation while a meeting records";

    meeting.recording.reset();
    meeting.publish();
    // In the dictations section a click starts the dictation directly. The record popover belongs
    // to meetings and must stay closed.
    primary->click();
    EXPECT_EQ(dictationsStarted, 1);
    EXPECT_FALSE(view->recordPopover()->isVisible());
}

// Without a coordinator the meeting button and the retry are disabled, though the retry is still
// listed. Dictation starts through the window's own callback, so its button stays enabled.
TEST_F(LibraryWindow, WithoutACoordinatorNothingRecordsOrTranscribes)
{
    LibraryEntry failed = entryOn(Kind::meeting, QStringLiteral("failed"), 800000000.0);
    failed.status = Status::failed;
    failed.audioFiles = {QStringLiteral("system.caf")}; // larger than a header: sound
    openStore({failed});
    // The store has to be open before the sound can be written, as it is the store that says where
    // the entry's folder is.
    ASSERT_TRUE(test::writeAll(store->folderPath(failed.id) + QStringLiteral("/system.caf"), QByteArray(4096, 'a')));
    show(false);
    EXPECT_FALSE(view->sectionBar()->primaryButton()->isEnabled());
    QMenu* menu = view->makeRowMenu(failed.id);
    ASSERT_EQ(actionTexts(menu), (QStringList{"Retry transcription", "Move to Trash"}));
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    view->controller().chooseSection(LibrarySection::dictations);
    EXPECT_TRUE(view->sectionBar()->primaryButton()->isEnabled());
}

// Follows one press from the row menu to the coordinator, and then checks that the same action is
// disabled while the coordinator is busy with something else.
TEST_F(LibraryWindow, ARowTranscribesThroughTheCoordinator)
{
    LibraryEntry saved = entryOn(Kind::dictation, QStringLiteral("saved"), 800000000.0);
    saved.status = Status::saved;
    saved.audioFiles = {QStringLiteral("dictation.wav")};
    openStore({saved});
    ASSERT_TRUE(test::writeAll(store->folderPath(saved.id) + QStringLiteral("/dictation.wav"), QByteArray(4096, 'a')));
    show();
    QAction* transcribe = actionNamed(view->makeRowMenu(saved.id), QStringLiteral("Transcribe dictation"));
    ASSERT_NE(transcribe, nullptr);
    transcribe->trigger();
    // The call is made on a later turn, so the test waits for the fake to note it before
    // comparing.
    ASSERT_TRUE(waitUntil([&] { return !meeting.calls.isEmpty(); }));
    EXPECT_EQ(meeting.calls, QStringList{"transcribe " + saved.id.toString(QUuid::WithoutBraces)});

    // The id is a new one, so it is another entry that is being processed. One transcription
    // anywhere is enough to disable the action on this row.
    meeting.processing = QUuid::createUuid();
    meeting.publish();
    EXPECT_FALSE(actionNamed(view->makeRowMenu(saved.id), QStringLiteral("Transcribe dictation"))->isEnabled());
}

// Starts a recording while Settings are shown, so the window has to leave them and select the new
// entry. After that the test reads the text of the row as the clock, a pause and the end change
// it.
TEST_F(LibraryWindow, ARecordingIsSelectedAndItsMarkCountsUp)
{
    openStore(hourlyMeetings(3));
    show();
    navigation.setShowingSettings(true);
    const LibraryEntry recording = entryOn(Kind::meeting, QStringLiteral("Live"), 900000000.0);
    // The entry is stored before the coordinator names it, so that there is a row to select when
    // publish() comes.
    ASSERT_TRUE(store->upsert(recording));
    meeting.recording = recording.id;
    meeting.publish();
    EXPECT_EQ(view->state().selection(), recording.id);
    EXPECT_FALSE(navigation.showingSettings());
    // Looks the row up on each call, so the text stays that of the recording even if rows are
    // added or moved.
    const auto mark = [&] {
        return view->list().index(view->list().rowOfEntry(recording.id)).data(EntryListModel::StatusTextRole).toString();
    };
    EXPECT_EQ(mark(), "Recording · 00:00");
    // The coordinator's clock moves on; the row follows on its next redraw.
    meeting.elapsed = 65.4;
    EXPECT_TRUE(waitUntil([&] { return mark() == "Recording · 01:05"; }));
    meeting.paused = true;
    meeting.publish();
    EXPECT_EQ(mark(), "Paused · 01:05");
    // Without a recording at the coordinator the row goes back to the entry's stored status, which
    // reads "Ready".
    meeting.recording.reset();
    meeting.publish();
    EXPECT_EQ(mark(), "Ready");
    EXPECT_EQ(view->state().selection(), recording.id) << "an ended recording changes nothing";
}

// Goes through one popover from its first opening to the start of a recording. The steps build on
// each other: the source chosen in one opening is expected in the next, and Settings are left
// again before the last part.
TEST_F(LibraryWindow, TheRecordPopoverEdgeCases)
{
    openStore(hourlyMeetings(1));
    LibraryViewSlots slots;
    // The test button is there only if the readiness page exists, so this slot is filled although
    // the page is not looked at until later.
    slots.settingsPages[SettingsPane::readiness] = [] { return new QLabel(QStringLiteral("readiness page")); };
    // Set before the window is shown, so that the popover's first texts are those for access not
    // yet decided.
    devices.microphone = Access::undetermined;
    devices.systemAudio = Access::undetermined;
    show(true, std::move(slots));
    RecordMeetingPopover* popover = view->recordPopover();
    view->sectionBar()->primaryButton()->click();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_TRUE(view->state().showRecord());
    EXPECT_GE(popover->y(), view->sectionBar()->primaryButton()->mapToGlobal(QPoint(0, 0)).y()) << "it opens below the button";
    saveShot(popover, "record-popover");

    // First opening: meeting audio, with the system capture line and its note.
    EXPECT_TRUE(popover->meetingAudioOption()->isChecked());
    EXPECT_FALSE(popover->microphoneOnlyOption()->isChecked());
    EXPECT_TRUE(popover->systemCaptureLine()->isVisible());
    EXPECT_EQ(popover->descriptionLabel()->text(), "Your mic + audio from other apps. No video.");
    EXPECT_EQ(popover->permissionNote()->text(),
              "Your computer’s sound output is recorded along with your mic. Kestrelink captures audio only.");
    EXPECT_EQ(popover->recordingNote()->text(),
              "Saved on this computer. Transcribed automatically when you stop. Let everyone know you’re recording.");
    EXPECT_EQ(popover->microphoneLabel()->text(), "System default microphone");
    EXPECT_EQ(popover->microphoneAccessLabel()->text(), "Microphone access will be checked when you start");
    EXPECT_EQ(popover->systemCaptureLabel()->text(), "System capture access will be checked when you start");

    // What the sound server reports shows at once.
    devices.microphone = Access::allowed;
    devices.systemAudio = Access::allowed;
    // Changing the two access fields tells nobody. setInputName() is what makes the popover read
    // the monitor again, so it comes last and all three labels change with it.
    devices.setInputName(QStringLiteral("Studio Mic"));
    EXPECT_EQ(popover->microphoneLabel()->text(), "Studio Mic");
    EXPECT_EQ(popover->microphoneAccessLabel()->text(), "Microphone access allowed");
    EXPECT_EQ(popover->systemCaptureLabel()->text(), "System capture access allowed");
    // Refused access reads like undecided access: both say that it will be checked at the start.
    // The empty name brings the default microphone's text back.
    devices.microphone = Access::denied;
    devices.setInputName(QString());
    EXPECT_EQ(popover->microphoneLabel()->text(), "System default microphone");
    EXPECT_EQ(popover->microphoneAccessLabel()->text(), "Microphone access will be checked when you start");

    // Microphone only: no system line, other texts; still chosen when opened again.
    popover->microphoneOnlyOption()->click();
    EXPECT_FALSE(view->state().systemAudio());
    EXPECT_FALSE(popover->systemCaptureLine()->isVisible());
    EXPECT_EQ(popover->descriptionLabel()->text(), "Your mic only, for in-person conversations.");
    EXPECT_EQ(popover->permissionNote()->text(), "Only your microphone is recorded.");
    static_cast<QAbstractButton*>(popover->closeButton())->click();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(view->state().showRecord());
    // Opens the popover a second time. The source comes from the state, which closing has not
    // reset.
    view->sectionBar()->primaryButton()->click();
    EXPECT_TRUE(popover->microphoneOnlyOption()->isChecked());

    // The test button leads to the readiness page.
    ASSERT_TRUE(popover->testButton()->isVisible());
    // One click does three things: it closes the popover, sets the settings page and brings
    // Settings to the front.
    popover->testButton()->click();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(navigation.settingsPane(), SettingsPane::readiness);
    EXPECT_EQ(view->mainPage(), LibraryView::MainPage::settings);
    EXPECT_EQ(view->settingsPageTitle()->text(), "Setup & readiness");

    // Start closes the popover first; the recording starts on a later turn.
    navigation.setShowingSettings(false);
    view->sectionBar()->primaryButton()->click();
    popover->meetingAudioOption()->click();
    popover->startButton()->click();
    EXPECT_FALSE(popover->isVisible());
    // Nothing may have been started directly after the click, when the popover is already gone.
    // The call comes on the turn waited for in the next line.
    EXPECT_TRUE(meeting.calls.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !meeting.calls.isEmpty(); }));
    // systemAudio=1 is the meeting audio option clicked just before; it had been microphone only
    // until then.
    EXPECT_EQ(meeting.calls, QStringList{"start systemAudio=1 meeting="});
}

// "Record a meeting" from the keyboard: the focus goes into the popover, on the source chosen,
// Tab stays among the popover's controls, and however the popover closes without starting
// anything, the focus is back on the button that opened it.
TEST_F(LibraryWindow, TheRecordPopoverTakesTheKeyboardAndGivesItBack)
{
    openStore(hourlyMeetings(1));
    show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    RecordMeetingPopover* popover = view->recordPopover();
    QAbstractButton* opener = view->sectionBar()->primaryButton();
    // Describes one way of closing the popover, with the source to choose before it opens.
    struct Way {
        const char* name;
        bool systemAudio; // the source chosen before
        std::function<void()> close;
    };
    // The source changes from one case to the next, so a popover that put the focus on the same
    // option each time would fail the second case.
    const Way ways[] = {
        {"Escape", true, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"Close recording setup", false, [&] {
             // Presses the close button with the keyboard, so the focus is inside the popover
             // right up to the moment it closes.
             popover->closeButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(popover->closeButton(), Qt::Key_Space);
         }},
        {"the view giving it up", true, [&] { view->state().setShowRecord(false); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        view->state().setSystemAudio(way.systemAudio);
        opener->setFocus(Qt::TabFocusReason);
        // The opener is pressed with Space while it has the focus, since that is where the focus
        // has to return.
        QTest::keyClick(opener, Qt::Key_Space);
        ASSERT_TRUE(popover->isVisible());
        QWidget* chosen = way.systemAudio ? static_cast<QWidget*>(popover->meetingAudioOption())
                                          : popover->microphoneOnlyOption();
        EXPECT_EQ(QApplication::focusWidget(), chosen);
        // Every control on the way shows where the focus is.
        for (int tab = 0; tab < 6; ++tab) {
            // `focused` is the control being left. It is pictured with the focus, Tab is pressed,
            // and it is pictured again without, so the two pictures show the same control and
            // differ by its focus mark.
            QWidget* focused = QApplication::focusWidget();
            const QImage withFocus = test::shownInWindow(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
            EXPECT_TRUE(popover->isAncestorOf(QApplication::focusWidget())) << "Tab left the popover";
            const test::FocusShown shown = test::focusShown(focused, withFocus, test::shownInWindow(focused));
            EXPECT_TRUE(shown.clear()) << focused->metaObject()->className() << " \""
                                       << focused->accessibleName().toStdString() << "\" shows its focus on "
                                       << shown.pixels << " pixels";
        }
        way.close();
        ASSERT_TRUE(waitUntil([&] { return !popover->isVisible(); }));
        EXPECT_FALSE(view->state().showRecord());
        // Checked after the popover has gone, because the focus can only return to the opener once
        // the popover has given it up.
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }
}

// The window's own buttons, reached with Tab, show clearly that they have the focus.
TEST_F(LibraryWindow, ItsButtonsShowTheKeyboardFocus)
{
    // The slots below are filled so that their controls exist: the settings page has a button, and
    // the sidebar has something to offer under "more actions".
    openStore(hourlyMeetings(1));
    LibraryViewSlots slots;
    slots.settingsPages[SettingsPane::about] = [] { return new QLabel(QStringLiteral("about")); };
    slots.makeQuickActionsPane = [] { return new QLabel(QStringLiteral("quick actions")); };
    show(true, std::move(slots));
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    LibrarySidebar* sidebar = view->librarySidebar();
    SettingsSidebar* settings = view->settingsSidebar();
    // inSettings says which of the two sidebars has to be up, because a hidden widget cannot take
    // the focus.
    const struct {
        const char* what;
        bool inSettings;
        QWidget* control;
    } rows[] = {
        {"section switch", false, sidebar->meetingsSegment()},
        {"section switch", false, sidebar->dictationsSegment()},
        {"settings", false, sidebar->settingsButton()},
        {"more actions", false, sidebar->moreButton()},
        {"record a meeting", false, view->sectionBar()->primaryButton()},
        {"back to library", true, settings->backButton()},
        {"settings page", true, settings->pageButton(SettingsPane::about)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.control, nullptr);
        navigation.setShowingSettings(row.inSettings);
        ASSERT_TRUE(row.control->isVisible());
        // The reason matters: a style may draw its focus mark only when the focus came from the
        // keyboard.
        row.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(row.control->hasFocus());
        // The picture with the focus is taken first; then the focus is cleared and the same
        // control is pictured again. The difference has to reach the number of pixels given in
        // `needed`.
        const QImage focused = test::shownInWindow(row.control);
        row.control->clearFocus();
        const test::FocusShown shown = test::focusShown(row.control, focused, test::shownInWindow(row.control));
        EXPECT_TRUE(shown.clear()) << "the focus shows on " << shown.pixels << " pixels of " << shown.needed;
    }
}

// Fills one slot, the About page, and leaves the others empty. A part without its slot is missing
// or hidden, and the gear button then still calls the window's own callback.
TEST_F(LibraryWindow, EmptySlotsHideTheirControls)
{
    openStore(hourlyMeetings(1));
    LibraryViewSlots slots;
    slots.settingsPages[SettingsPane::about] = [] { return new QLabel(QStringLiteral("about page")); };
    show(true, std::move(slots));
    // With neither quick actions nor an import there is nothing to list, so the button is not made
    // at all and the accessor gives null.
    EXPECT_EQ(view->librarySidebar()->moreButton(), nullptr);
    // The popover is closed, so isVisible() would be false for everything in it. isVisibleTo()
    // asks whether the button would show if the popover were open.
    EXPECT_FALSE(view->recordPopover()->testButton()->isVisibleTo(view->recordPopover()));
    view->librarySidebar()->settingsButton()->click();
    EXPECT_EQ(settingsOpened, 1);

    // "General" does not exist yet: the first page that does shows, marked in the sidebar.
    navigation.setShowingSettings(true);
    EXPECT_TRUE(view->showsSettingsSidebar());
    EXPECT_EQ(view->settingsSidebar()->width(), 310);
    // The navigation still asks for General, for which no page was given, so the window falls back
    // to About, the one page there is.
    EXPECT_EQ(view->settingsPageTitle()->text(), "About");
    EXPECT_EQ(qobject_cast<QLabel*>(view->settingsPage())->text(), "about page");
    // A page without a slot has no button in the sidebar; the lookup gives null.
    EXPECT_EQ(view->settingsSidebar()->pageButton(SettingsPane::general), nullptr);
    EXPECT_TRUE(view->settingsSidebar()->pageButton(SettingsPane::about)->isChecked());
    saveShot(view.get(), "settings");
    view->settingsSidebar()->backButton()->click();
    EXPECT_FALSE(navigation.showingSettings());
    EXPECT_EQ(view->librarySidebar()->width(), 280);
}

// Switches pages in several ways and checks the navigation, the title and the marks after each.
// Some ways click the button and some only change its checked state, so the window must follow
// both.
TEST_F(LibraryWindow, TheSettingsSidebarSwitchesPagesHoweverItsButtonIsChecked)
{
    openStore(hourlyMeetings(1));
    LibraryViewSlots slots;
    // `pane` is captured by value because the slot runs later, when the loop variable no longer
    // exists.
    for (const SettingsPane pane : {SettingsPane::quickActions, SettingsPane::about, SettingsPane::cloudLibrary})
        slots.settingsPages[pane] = [pane] { return new QLabel(SettingsPanes::title(pane)); };
    show(true, std::move(slots));
    navigation.setShowingSettings(true);
    SettingsSidebar* sidebar = view->settingsSidebar();
    // General was asked for and has no page. The first page is marked in its stead, but this must
    // not be written back as if the user had chosen it.
    EXPECT_EQ(navigation.settingsPane(), SettingsPane::general) << "marking the first page keeps the request";
    EXPECT_TRUE(sidebar->pageButton(SettingsPane::quickActions)->isChecked());

    // Qt's toggle action changes the checked state without sending clicked(), so a sidebar that
    // listened to clicks alone would miss it. A failed ASSERT leaves this lambda, not the test,
    // and the checks after the call show what did not happen.
    const auto accessibilityToggle = [](QAbstractButton* button) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->actionInterface(), nullptr);
        ASSERT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    // The first three cases each go to another page. The last two press the page already shown,
    // where a plain toggle would take the mark off and leave none.
    const struct {
        const char* how;
        SettingsPane to;
        std::function<void(QAbstractButton*)> activate;
    } cases[] = {
        {"a click", SettingsPane::about, [](QAbstractButton* button) { button->click(); }},
        {"Space", SettingsPane::cloudLibrary, [](QAbstractButton* button) { QTest::keyClick(button, Qt::Key_Space); }},
        {"an accessibility toggle", SettingsPane::quickActions, accessibilityToggle},
        {"an accessibility toggle of the shown page", SettingsPane::quickActions, accessibilityToggle},
        {"a click on the shown page", SettingsPane::quickActions, [](QAbstractButton* button) { button->click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.activate(sidebar->pageButton(c.to));
        EXPECT_EQ(navigation.settingsPane(), c.to);
        EXPECT_EQ(view->settingsPageTitle()->text(), SettingsPanes::title(c.to));
        // Goes through all three buttons, so a second mark is noticed as well as a missing one.
        for (const SettingsPane pane : {SettingsPane::quickActions, SettingsPane::about, SettingsPane::cloudLibrary})
            EXPECT_EQ(sidebar->pageButton(pane)->isChecked(), pane == c.to) << SettingsPanes::title(pane).toStdString();
    }

    // A page chosen elsewhere moves the mark without a round trip.
    navigation.setSettingsPane(SettingsPane::about);
    EXPECT_TRUE(sidebar->pageButton(SettingsPane::about)->isChecked());
    EXPECT_FALSE(sidebar->pageButton(SettingsPane::quickActions)->isChecked());
}

// One Return rule in the whole program: Space, Return and keypad Enter press every button of
// the library window a keyboard user reaches, and of the window's Settings frame.
TEST_F(LibraryWindow, EveryButtonTakesSpaceReturnAndKeypadEnter)
{
    // Must be on before any key is sent, since a Qt button by itself takes Space but not in
    // general Return or Enter.
    pressFocusedButtonsOnEnter(); // as the program does when it starts
    const QList<LibraryEntry> entries = hourlyMeetings(3);
    openStore(entries);
    LibraryViewSlots slots;
    // The pages are buttons themselves, so the Settings round also presses one that lies in the
    // page and not in the sidebar.
    for (const SettingsPane pane : {SettingsPane::quickActions, SettingsPane::about})
        slots.settingsPages[pane] = [pane] { return new QPushButton(SettingsPanes::title(pane)); };
    show(true, std::move(slots));
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    const struct {
        const char* name;
        bool settings;
    } rows[] = {{"the library with an entry open", false}, {"Settings", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The two rounds show different halves of the window, and the helper works on the half
        // that is up.
        navigation.setShowingSettings(row.settings);
        if (!row.settings)
            clickEntry(entries.front().id);
        QApplication::processEvents();
        // More than one button must have been found; otherwise a walk that met none would pass
        // without pressing anything.
        EXPECT_GT(test::expectEveryButtonTakesTheKeys(view.get()), 1) << "no buttons to press";
    }
}

// The Meetings / Dictations page tabs are one Tab stop, at the shown page, and the arrows
// switch the page as they move the focus.
TEST_F(LibraryWindow, ThePageTabsAreOneTabStopAndTheArrowsSwitch)
{
    openStore(hourlyMeetings(2));
    show();
    LibrarySidebar* sidebar = view->librarySidebar();
    QAbstractButton* meetings = sidebar->meetingsSegment();
    QAbstractButton* dictations = sidebar->dictationsSegment();
    // Reads the focus policies anew on each call, as they change when another page is shown.
    const auto tabStops = [&] {
        QList<QAbstractButton*> stops;
        for (QAbstractButton* tab : {meetings, dictations}) {
            if (tab->focusPolicy() & Qt::TabFocus)
                stops << tab;
        }
        return stops;
    };
    // At the start the meetings are shown, so their tab is the one Tab reaches.
    EXPECT_EQ(tabStops(), QList<QAbstractButton*>{meetings});
    // Each move starts where the one before ended. Right and Down lead to the dictations, Left and
    // Up back to the meetings, so every arrow really changes the page.
    const struct {
        Qt::Key key;
        QAbstractButton* shown;
    } moves[] = {{Qt::Key_Right, dictations}, {Qt::Key_Left, meetings}, {Qt::Key_Down, dictations}, {Qt::Key_Up, meetings}};
    meetings->setFocus(Qt::TabFocusReason);
    for (const auto& move : moves) {
        SCOPED_TRACE(QKeySequence(move.key).toString().toStdString());
        // The key goes to whichever tab has the focus now, which the previous arrow has moved.
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(QApplication::focusWidget(), move.shown);
        // The section's value and the tab's label are the same text, so they can be compared
        // directly.
        EXPECT_EQ(view->state().section(), move.shown->text());
        EXPECT_TRUE(move.shown->isChecked());
        EXPECT_EQ(tabStops(), QList<QAbstractButton*>{move.shown});
    }
}

// Every menu and page-tab list of the window has a name a screen reader can say (the
// recording's own tab list: in the detail's test).
TEST_F(LibraryWindow, ItsMenusAndTabListsHaveNames)
{
    const QList<LibraryEntry> entries = hourlyMeetings(2);
    openStore(entries);
    LibraryViewSlots slots;
    // An import that does nothing is enough to have the "more actions" menu made, whose name is
    // checked below.
    slots.importAudio = [](QWidget*) {};
    show(true, std::move(slots));
    clickEntry(entries.front().id);
    QApplication::processEvents();
    LibrarySidebar* sidebar = view->librarySidebar();
    ASSERT_NE(sidebar->moreMenu(), nullptr);
    EXPECT_EQ(sidebar->moreMenu()->accessibleName(), QStringLiteral("More actions"));
    QStringList tabLists;
    for (QWidget* widget : view->findChildren<QWidget*>()) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        // Leaves out widgets that have no accessible object, have another role, or are hidden
        // within the window.
        if (!node || node->role() != QAccessible::PageTabList || !widget->isVisibleTo(view.get()))
            continue;
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className();
        tabLists << node->text(QAccessible::Name);
    }
    // The whole list is compared, so a page-tab list added to the window later has to be entered
    // here with its name.
    EXPECT_EQ(tabLists, QStringList{QStringLiteral("Library sections")});
}

// Fills the window's optional parts with labels and callbacks and checks what the window gives
// them and shows for them. The slots write to local variables, which the test reads after show().
TEST_F(LibraryWindow, FilledSlotsShowTheirPartsAndActions)
{
    openStore(hourlyMeetings(2));
    int imports = 0;
    std::function<void()> openProgress;
    LibraryDetailContext detailContext;
    LibraryViewSlots slots;
    slots.settingsPages[SettingsPane::progress] = [] { return new QLabel(QStringLiteral("progress page")); };
    slots.makeQuickActionsPane = [] { return new QLabel(QStringLiteral("quick actions")); };
    slots.importAudio = [&](QWidget*) { ++imports; };
    // The window passes the card a function that opens the progress page. The test keeps it and
    // calls it at the end, as the card would when pressed.
    slots.makeVoiceProgressCard = [&](std::function<void()> open) {
        openProgress = std::move(open);
        return new QLabel(QStringLiteral("card"));
    };
    slots.makeDetailColumn = [&](const LibraryDetailContext& context) {
        detailContext = context;
        return new QLabel(QStringLiteral("detail"));
    };
    // Depends on the title alone, so of the two meetings only the second, "Meeting 1", counts as
    // backed up.
    slots.isBackedUp = [](const LibraryEntrySummary& entry) { return entry.title == QStringLiteral("Meeting 1"); };
    show(true, std::move(slots));
    saveShot(view.get(), "library");

    // The detail column must get the window's own objects, not copies, so the addresses are
    // compared.
    EXPECT_EQ(detailContext.state, &view->state());
    EXPECT_EQ(detailContext.store, store.get());
    EXPECT_EQ(detailContext.meeting, &meeting);
    QMenu* more = view->librarySidebar()->moreMenu();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(actionTexts(more), (QStringList{"Quick Actions", "Import audio…"}));
    more->actions().last()->trigger();
    // The import runs on a later turn, after the menu has gone; Quick Actions below changes the
    // page at once.
    EXPECT_TRUE(waitUntil([&] { return imports == 1; }));
    more->actions().first()->trigger();
    EXPECT_EQ(view->mainPage(), LibraryView::MainPage::quickActions);
    // Quick Actions is a page beside the two sections, so neither tab may look chosen while it is
    // shown.
    EXPECT_FALSE(view->librarySidebar()->meetingsSegment()->isChecked());
    EXPECT_FALSE(view->librarySidebar()->dictationsSegment()->isChecked());
    EXPECT_TRUE(view->list().isListed(store->entries().first().id)) << "the list still shows meetings";

    // Takes a position in the store, newest first, and finds its row through the id, since day
    // lines shift the rows.
    const auto backedUp = [&](int i) {
        return view->list().index(view->list().rowOfEntry(store->entries()[i].id)).data(EntryListModel::BackedUpRole).toBool();
    };
    EXPECT_FALSE(backedUp(0));
    EXPECT_TRUE(backedUp(1));
    EXPECT_EQ(view->list().index(view->list().rowOfEntry(store->entries()[1].id)).data(Qt::AccessibleTextRole).toString(),
              "Meeting 1, Ready, Backed up to cloud");

    // Checked before the call, because calling an empty std::function throws.
    ASSERT_TRUE(openProgress);
    openProgress();
    EXPECT_EQ(navigation.settingsPane(), SettingsPane::progress);
    EXPECT_EQ(view->settingsPageTitle()->text(), "Your progress");
}

// Each menu of the window (the row menu, "More actions", the player's speeds) goes away once an
// item pressed as an assistive tool presses it has run, as after a click; the item does what it
// says, a dialog it opens comes up once the menu has gone, and a menu made for one opening is
// deleted.
TEST_F(LibraryWindow, EveryMenuClosesWhenAnItemIsPressedWithoutTheMouse)
{
    // Switched on before the menus are opened, as the closing checked below depends on it.
    closeMenusWhenItemsRun(); // as the program does when it starts
    const QList<LibraryEntry> entries = hourlyMeetings(3);
    openStore(entries);
    int imports = 0;
    // Holds whichever popup was up when the import ran. It stays null if the menu had gone by
    // then, which is what a file dialog needs to get the input.
    QPointer<QWidget> popupAtImport;
    LibraryViewSlots slots;
    slots.makeQuickActionsPane = [] { return new QLabel(QStringLiteral("quick actions")); };
    slots.importAudio = [&](QWidget*) {
        ++imports;
        popupAtImport = QApplication::activePopupWidget();
    };
    show(true, std::move(slots));
    ASSERT_TRUE(waitUntil([&] { return !list()->entryRect(entries.last().id).isEmpty(); }));
    ASSERT_EQ(view->state().selection(), entries[0].id);
    QAbstractButton* more = view->librarySidebar()->moreButton();
    ASSERT_NE(more, nullptr);

    // `open` brings the menu up as a user would, and `done` tells when the item's work is
    // finished. The row menu comes first, while entry 0 is still selected and the library page is
    // shown.
    const struct {
        const char* menu;
        const char* item;
        std::function<void()> open;
        std::function<bool()> done;
    } presses[] = {
        {"the row menu", "Move to Trash",
         [&] {
             list()->setFocus();
             QTest::keyClick(list(), Qt::Key_Menu);
         },
         [&] { return !test::entryOf(*store, entries[0].id).has_value(); }},
        {"More actions", "Import audio…", [&] { more->click(); }, [&] { return imports == 1; }},
        {"More actions", "Quick Actions", [&] { more->click(); },
         [&] { return view->mainPage() == LibraryView::MainPage::quickActions; }},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(std::string(press.menu) + ", " + press.item);
        press.open();
        // A QPointer turns null when the menu is deleted, so the checks after the press can ask
        // whether it still exists.
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        // Read before the press, because a menu deleted on closing may be gone afterwards.
        const bool deletedOnClose = menu->testAttribute(Qt::WA_DeleteOnClose);
        QAccessibleInterface* menuNode = QAccessible::queryAccessibleInterface(menu);
        ASSERT_NE(menuNode, nullptr);
        QAccessibleInterface* node = nullptr;
        // Searches the menu's accessible children by name, as an assistive tool does. The item's
        // text is read as UTF-8, since the ellipsis in "Import audio…" takes several bytes.
        for (int i = 0; i < menuNode->childCount() && !node; ++i) {
            if (menuNode->child(i)->text(QAccessible::Name) == QString::fromUtf8(press.item))
                node = menuNode->child(i);
        }
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->actionInterface(), nullptr);
        // The press comes without a mouse or key event, so nothing in the menu's own event
        // handling would close it.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

        EXPECT_TRUE(waitUntil(press.done)) << "the item did nothing";
        // Either outcome will do here: the menu has been deleted or it is hidden. Only one made
        // for a single opening must also be deleted, which is checked next.
        EXPECT_TRUE(!menu || !menu->isVisible()) << "the menu stayed open";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        if (deletedOnClose)
            EXPECT_TRUE(waitUntil([&] { return !menu; })) << "the menu was kept";
        // A menu that failed to close is put away, so that the next case does not take it for its
        // own.
        if (menu)
            menu->hide();
    }
    EXPECT_EQ(popupAtImport, nullptr) << "the file dialog came up under the menu";

    // A menu that runs an event loop of its own, as the player's speeds do from their button,
    // ends it.
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("microphone.m4a"));
    // Creates an empty file, so the player has a path that exists. The scripted engine stands in
    // for real playback.
    QFile(file).open(QIODevice::WriteOnly);
    LibraryViewState state;
    test::ScriptedPlaybackEngine engine;
    // Owns the player and is declared after the state and the engine, so it is destroyed before
    // them and the player never outlives what it uses.
    QWidget host;
    auto* player = new LibraryAudioPlayerView({file}, state, engine, &host,
                                              [] { return std::make_unique<test::ManualPlaybackClock>(); });
    player->setGeometry(0, 0, 640, 52);
    host.show();
    QMenu* speeds = player->speedButton()->menu();
    ASSERT_NE(speeds, nullptr);
    bool pressed = false;
    bool leftOpen = false;
    // showMenu() below does not return until the menu closes, so the press has to be queued
    // beforehand. The timer fires inside the menu's own event loop, when the speeds are already
    // up.
    QTimer::singleShot(0, speeds, [&] {
        QAccessibleInterface* menuNode = QAccessible::queryAccessibleInterface(speeds);
        // Stops after the first match. Pressing the item can close the menu, and its children
        // should not be walked any further then.
        for (int i = 0; menuNode && i < menuNode->childCount() && !pressed; ++i) {
            if (menuNode->child(i)->text(QAccessible::Name) == QStringLiteral("1.5×")) {
                menuNode->child(i)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                pressed = true;
            }
        }
    });
    // Ends the wait if the press did not close the menu: after ten seconds it notes that the menu
    // is still open and hides it, so that showMenu() returns. When all goes well, the menu is
    // destroyed before that and the timer with it.
    QTimer::singleShot(std::chrono::seconds(10), speeds, [&] {
        leftOpen = speeds->isVisible();
        speeds->hide();
    });
    // Blocks until the speeds are closed, by the pressed item or by the timer above.
    player->speedButton()->showMenu();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(leftOpen) << "the speeds stayed open";
}

// Types into the search field and follows the count, the selection and the placeholder. The list
// is narrowed some time after the keys, so the count is waited for and the rest is read once it is
// right.
TEST_F(LibraryWindow, SearchingNarrowsTheListAndAnEmptyListSaysWhy)
{
    QList<LibraryEntry> entries = hourlyMeetings(3);
    // Only the transcript of entry 2 has the word; the titles are "Meeting 0" to "Meeting 2". The
    // word is typed in capitals below, so the search must look into transcripts and ignore case.
    entries[2].transcript = QStringLiteral("release candidate review");
    openStore(entries);
    show();
    LibrarySidebar* sidebar = view->librarySidebar();
    EXPECT_TRUE(sidebar->searchField()->hasFocus());
    EXPECT_EQ(sidebar->countLabel()->text(), "3");
    QTest::keyClicks(sidebar->searchField(), QStringLiteral("CANDIDATE"));
    ASSERT_TRUE(waitUntil([&] { return sidebar->countLabel()->text() == "1"; }));
    // Entry 0 was selected and is filtered out, so the selection moves to the one entry left.
    EXPECT_EQ(view->state().selection(), entries[2].id);
    // The field now reads "CANDIDATEs". The transcript says "candidate review", so nothing matches
    // any more.
    QTest::keyClicks(sidebar->searchField(), QStringLiteral("s"));
    ASSERT_TRUE(waitUntil([&] { return sidebar->countLabel()->text() == "0"; }));
    EXPECT_TRUE(sidebar->placeholder()->isVisible());
    EXPECT_EQ(sidebar->placeholderText()->text(), "No matches");
    EXPECT_EQ(view->state().selection(), std::nullopt);

    sidebar->searchField()->clear();
    view->controller().chooseSection(LibrarySection::dictations);
    // The search is empty again, so the reason given is that there are no dictations, not that
    // none match.
    EXPECT_EQ(sidebar->placeholderText()->text(), "No dictations yet");
    EXPECT_TRUE(sidebar->dictationsSegment()->isChecked());
}

namespace {

// The first node named `name` under `node`, depth first, as a screen reader searches the tree.
QAccessibleInterface* findNamed(QAccessibleInterface* node, const QString& name, int depth = 0)
{
    // Ends at a missing child and at a depth of more than 40, so the search also returns from a
    // tree that leads back into itself.
    if (!node || depth > 40)
        return nullptr;
    // The node itself is compared before its children, so of several nodes with one name the first
    // on the way down is found.
    if (node->text(QAccessible::Name) == name)
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* found = findNamed(node->child(i), name, depth + 1))
            return found;
    }
    return nullptr;
}

} // namespace

// Each control read with its true role and name: the window as a window, the settings pages as
// items of a list, the app-icon collections as one choice of two, a row's menu by its row, the
// record popover (a dialog in the application's tree while open) and its two sources as radio
// buttons, its actions by their titles as shown, "Start recording" findable from the
// application's root.
TEST_F(LibraryWindow, TheSidebarAndThePopoverReadWithTheirRolesAndNames)
{
    const QList<LibraryEntry> entries = hourlyMeetings(1);
    openStore(entries);
    AppIconController icons(nullptr);
    // Set by the slot when the window builds the General page, so it is null until then and is
    // waited for before its buttons are used.
    AppIconPicker* picker = nullptr;
    LibraryViewSlots slots;
    for (const SettingsPane pane : {SettingsPane::quickActions, SettingsPane::about, SettingsPane::readiness})
        slots.settingsPages[pane] = [pane] { return new QLabel(SettingsPanes::title(pane)); };
    slots.settingsPages[SettingsPane::general] = [&] { return picker = new AppIconPicker(icons); };
    show(true, std::move(slots));
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);

    navigation.setShowingSettings(true);
    navigation.setSettingsPane(SettingsPane::general);
    ASSERT_TRUE(waitUntil([&] { return picker && picker->isVisible(); }));
    SettingsSidebar* sidebar = view->settingsSidebar();
    RecordMeetingPopover* popover = view->recordPopover();
    QMenu* rowMenu = view->makeRowMenu(entries[0].id);
    // One expectation: a widget, its role and its name. Where parentRole is empty the parent is
    // not checked.
    struct Row {
        const char* what;
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        std::optional<QAccessible::Role> parentRole;
    };
    // A page's button must read as an item whose parent is a list, which the shared shape of these
    // rows expresses.
    const auto pageRow = [&](SettingsPane pane) {
        return Row{"settings page", sidebar->pageButton(pane), QAccessible::ListItem, SettingsPanes::title(pane),
                   QAccessible::List};
    };
    const Row settingsRows[] = {
        {"window", view.get(), QAccessible::Window, QStringLiteral("Kestrelink"), std::nullopt},
        pageRow(SettingsPane::quickActions),
        pageRow(SettingsPane::about),
        pageRow(SettingsPane::readiness),
        {"settings list", sidebar, QAccessible::List, QStringLiteral("Settings"), std::nullopt},
        {"icon collections", picker->collectionSwitch(), QAccessible::Grouping, QStringLiteral("Collection"),
         std::nullopt},
        {"icon collection", picker->originalButton(), QAccessible::RadioButton, QStringLiteral("Original · 5"),
         QAccessible::Grouping},
        {"icon collection", picker->keyboardButton(), QAccessible::RadioButton,
         QStringLiteral("Keyboard collection · 20"), QAccessible::Grouping},
        {"row menu", rowMenu, QAccessible::PopupMenu, QStringLiteral("Meeting 0"), std::nullopt},
    };
    // Asks the widget's accessible object and compares it with the row. A failed ASSERT leaves
    // only this call, so the remaining rows are still checked.
    const auto check = [](const Row& row) {
        SCOPED_TRACE(std::string(row.what) + " " + row.name.toStdString());
        ASSERT_NE(row.widget, nullptr);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row.widget);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), row.role);
        EXPECT_EQ(node->text(QAccessible::Name), row.name);
        // A button that can be checked must also report its state, whichever it is at the moment.
        if (const auto* button = qobject_cast<QAbstractButton*>(row.widget); button && button->isCheckable())
            EXPECT_EQ(bool(node->state().checked), button->isChecked());
        if (row.parentRole) {
            ASSERT_NE(node->parent(), nullptr);
            EXPECT_EQ(node->parent()->role(), *row.parentRole);
        }
    };
    for (const Row& row : settingsRows)
        check(row);

    navigation.setShowingSettings(false);
    // The Meetings/Dictations segment: two page tabs, one of them selected.
    LibrarySidebar* library = view->librarySidebar();
    for (SegmentButton* segment : {library->meetingsSegment(), library->dictationsSegment()}) {
        check({"library section", segment, QAccessible::PageTab, segment->text(), QAccessible::PageTabList});
        // A page tab tells its state as selected, where the radio buttons above tell it as
        // checked.
        EXPECT_EQ(bool(QAccessible::queryAccessibleInterface(segment)->state().selected), segment->isChecked());
    }
    EXPECT_NE(library->meetingsSegment()->isChecked(), library->dictationsSegment()->isChecked()) << "one of two";
    // Searched before the popover has been opened, so that finding the same name later can only
    // come from opening it.
    EXPECT_EQ(findNamed(application, QStringLiteral("Start recording")), nullptr) << "nothing of a closed popover";
    view->sectionBar()->primaryButton()->click();
    ASSERT_TRUE(popover->isVisible());
    const Row popoverRows[] = {
        {"popover", popover, QAccessible::Dialog, QStringLiteral("Record a meeting"), std::nullopt},
        {"action", popover->testButton(), QAccessible::Button, QStringLiteral("Test microphone & check permissions"),
         std::nullopt},
        {"source", popover->meetingAudioOption(), QAccessible::RadioButton, QStringLiteral("Meeting audio"),
         std::nullopt},
        {"source", popover->microphoneOnlyOption(), QAccessible::RadioButton, QStringLiteral("Microphone only"),
         std::nullopt},
    };
    for (const Row& row : popoverRows)
        check(row);
    // The "&" of a title is text: Alt and the key after it press nothing (a mnemonic would
    // hold the button down at once, and click it when the press is drawn).
    QTest::keyClick(popover, Qt::Key_Space, Qt::AltModifier);
    // In "Test microphone & check permissions" the character after the "&" is a space, so a
    // mnemonic would answer to Alt+Space, the key just sent.
    EXPECT_FALSE(popover->testButton()->isDown());
    ASSERT_TRUE(popover->isVisible());
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(popover);
    // indexOfChild() gives -1 for a node that is not among the children, so 0 or more means the
    // popover is listed.
    EXPECT_GE(application->indexOfChild(node), 0) << "the open popover is one of the application's windows";
    QAccessibleInterface* start = findNamed(application, QStringLiteral("Start recording"));
    ASSERT_NE(start, nullptr) << "a screen reader finds the popover's action from the root";
    EXPECT_EQ(start->role(), QAccessible::Button);
    popover->close();
    ASSERT_TRUE(waitUntil([&] { return !popover->isVisible(); }));
    // Closing hides the popover without deleting it, so the same node can be asked again. It must
    // have left the application's list of windows.
    EXPECT_LT(application->indexOfChild(node), 0);
}

} // namespace
} // namespace kestrelink
