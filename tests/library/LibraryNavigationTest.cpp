/*
 * Follows a requested recording through LibraryNavigation and pins the stored names of the
 * settings panes. A request is an id set on the navigation; taking it up looks the entry up in the
 * store to choose a section, leaves the settings and clears the id, so the same id can be set
 * again afterwards.
 */
#include "core/library/LibraryNavigation.h"
#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

TEST(LibraryNavigation, TakingUpARequestLeavesTheSettingsAndPicksTheSection)
{
    QTemporaryDir dir;
    LibraryStore store(dir.path());
    const LibraryEntry meeting = test::makeEntry(LibraryEntry::Kind::meeting, LibraryEntry::Status::ready);
    const LibraryEntry dictation = test::makeEntry(LibraryEntry::Kind::dictation, LibraryEntry::Status::ready);
    ASSERT_TRUE(store.upsert(meeting));
    ASSERT_TRUE(store.upsert(dictation));

    LibraryNavigation navigation;
    EXPECT_FALSE(navigation.takeUpRequestedRecording(store).has_value()) << "nothing pending";
    EXPECT_EQ(navigation.settingsPane(), SettingsPane::general);

    // The third id belongs to no entry: the request is still handed over with that id, and its
    // section falls back to the dictations.
    const struct {
        QUuid id;
        QString section;
    } cases[] = {
        {meeting.id, QStringLiteral("Meetings")},
        {dictation.id, QStringLiteral("Dictations")},
        {QUuid::createUuid(), QStringLiteral("Dictations")},
        {meeting.id, QStringLiteral("Meetings")}, // the same id can be asked for again
    };
    for (const auto& testCase : cases) {
        navigation.setSettingsPane(SettingsPane::cloudLibrary);
        navigation.setShowingSettings(true);
        // Made before the id is set, so the count of two covers both changes: the id being set,
        // then being cleared when the request is taken up.
        QSignalSpy requestSpy(&navigation, &LibraryNavigation::requestedDictationIDChanged);
        navigation.setRequestedDictationID(testCase.id);
        const auto request = navigation.takeUpRequestedRecording(store);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->section, testCase.section);
        EXPECT_EQ(request->entryID, testCase.id);
        EXPECT_FALSE(navigation.showingSettings());
        EXPECT_FALSE(navigation.requestedDictationID().has_value());
        EXPECT_EQ(requestSpy.count(), 2);
        EXPECT_EQ(navigation.settingsPane(), SettingsPane::cloudLibrary) << "the page chosen last stays";
    }
}

TEST(SettingsPane, RawValuesAreExact)
{
    // Joining in the order of allCases() pins the order of the panes as well as their spelling.
    QStringList raw;
    for (SettingsPane pane : SettingsPanes::allCases()) {
        raw.append(SettingsPanes::rawValue(pane));
        EXPECT_EQ(SettingsPanes::fromRawValue(raw.last()), pane);
    }
    EXPECT_EQ(raw.join(QLatin1Char(',')),
              QStringLiteral("readiness,general,progress,provider,dictation,quickActions,cloudLibrary,about"));
    // The lookup is case-sensitive: a capital first letter finds no pane.
    EXPECT_FALSE(SettingsPanes::fromRawValue(QStringLiteral("Readiness")).has_value());
    EXPECT_EQ(SettingsPanes::title(SettingsPane::readiness), QStringLiteral("Setup & readiness"));
}

} // namespace
} // namespace kestrelink
