/*
 * Builds a shown LibraryView over a LibraryStore on disk, with a fake meeting coordinator and a
 * fake device monitor in place of the real ones. A test calls openStore() and then show(), in that
 * order, because show() hands the view a raw pointer to the store as it is then. After that the
 * test acts on the view or changes the fakes, and reads the result from the view, the store,
 * `navigation` or the two counters.
 */
#pragma once

#include "app/library/EntryListView.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryView.h"
#include "app/ui/AppResources.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"
#include "platform/audio/AudioDeviceMonitor.h"
#include "tests/library/LibraryViewFixtures.h"
#include "tests/support/FakeMeetingCoordinator.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/FakeAudioDeviceMonitor.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace kestrelink::test {

// Keeps a picture of `widget` for review, under the build's screenshots.
inline void saveShot(QWidget* widget, const char* name)
{
    const QString folder = QStringLiteral(KESTRELINK_LIBRARY_SHOTS_DIR);
    QDir().mkpath(folder);
    // A picture that cannot be saved is recorded as a failure, but the test goes on.
    EXPECT_TRUE(widget->grab().save(folder + QStringLiteral("/%1.png").arg(QLatin1String(name))));
}

// A library window over a library in temporary XDG folders, with its home beside them so
// that the Trash used is $XDG_DATA_HOME/Trash.
class LibraryWindowTest : public XdgTest {
protected:
    void SetUp() override
    {
        initAppResources();
        m_home = qgetenv("HOME");
        qputenv("HOME", xdg.root().toLocal8Bit());
    }
    void TearDown() override
    {
        // The view goes first: it was given raw pointers to the store, the navigation and the
        // fakes.
        view.reset();
        store.reset();
        qputenv("HOME", m_home);
    }

    // An empty list writes no index, so openStore({}) opens whatever library the folder already
    // holds.
    void openStore(const QList<LibraryEntry>& entries)
    {
        if (!entries.isEmpty())
            writeAll(QDir(LibraryStore::defaultDirectory()).filePath(QStringLiteral("library.json")),
                     *LibraryEntry::listToJson(entries));
        // The new store is built before the assignment drops the old one, so a test that reopens
        // the library resets `store` first.
        store = std::make_unique<LibraryStore>(LibraryStore::defaultDirectory());
    }

    // Builds and shows the window; without `withCoordinator` meeting recording is unavailable.
    void show(bool withCoordinator = true, LibraryViewSlots slots = {})
    {
        LibraryViewDependencies deps;
        deps.store = store.get();
        deps.navigation = &navigation;
        deps.meeting = withCoordinator ? &meeting : nullptr;
        deps.openSettings = [this] { ++settingsOpened; };
        deps.startDictation = [this] { ++dictationsStarted; };
        deps.audioDevices = &devices;
        deps.slots = std::move(slots);
        LibraryView::Options options;
        // Short, so that a test of the live mark waits milliseconds for the next redraw.
        options.liveMarkInterval = std::chrono::milliseconds(5);
        view = std::make_unique<LibraryView>(std::move(deps), options);
        view->resize(1120, 760);
        view->show();
        QApplication::processEvents();
    }

    EntryListView* list() const { return view->librarySidebar()->listView(); }
    void clickEntry(const QUuid& id)
    {
        // A row that has no place yet has an empty rect, so long lists are waited for before a
        // click.
        const QRect rect = list()->entryRect(id);
        ASSERT_FALSE(rect.isEmpty());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    std::unique_ptr<LibraryStore> store;
    LibraryNavigation navigation;
    FakeMeetingCoordinator meeting;
    FakeAudioDeviceMonitor devices;
    std::unique_ptr<LibraryView> view;
    int settingsOpened = 0;
    int dictationsStarted = 0;

private:
    QByteArray m_home;
};

} // namespace kestrelink::test
