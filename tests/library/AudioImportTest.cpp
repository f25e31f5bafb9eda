// "Import audio…" in the library window: real files, the real FFmpeg look into them, the real
// store, and once the real file dialog.
#include "app/library/AudioImportDialog.h"
#include "core/library/AudioImport.h"
#include "core/library/LibrarySection.h"
#include "core/settings/UserDefaults.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/library/LibraryWindowFixture.h"
#include "tests/library/LibraryFixtures.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace kestrelink {
namespace {

using test::waitUntil;

// Drives an import from a chosen file to the entry it leaves behind, against a live store and
// window. Most checks go through import(), which skips the dialog and runs the importer with the
// dialog's own probe; the last test triggers the menu action and answers the dialog from a timer.
// Results are read from three places: the store's entries, the folders on disk and the view's
// section, selection and alert. SetUp must have shown the window first, since both paths report
// errors through the view.
class AudioImportTest : public test::LibraryWindowTest {
protected:
    void SetUp() override
    {
        LibraryWindowTest::SetUp();
        openStore({});
        LibraryViewSlots slots;
        // The slot reads store and view when it is called, not when it is built, so it can be made
        // before the window is shown.
        slots.importAudio = [this](QWidget* window) {
            AudioImportDialog::run(window, *store, &view->state(), [this](const QString& message) { view->reportError(message); },
                                   &m_defaults);
        };
        show(true, std::move(slots));
        // Start away from meetings, so that a switch to meetings, or its absence after a failure,
        // can be seen.
        view->state().setSection(LibrarySection::dictations);
    }

    // A short tone as a WAV file under `name`, whatever its extension says.
    QString audioFile(const QString& name)
    {
        // 8000 samples at 16000 Hz are half a second; a step of 0.1 radian per sample makes a tone
        // of about 255 Hz.
        std::vector<int16_t> samples(8000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(8000 * std::sin(double(i) * 0.1));
        const QString path = QDir(m_files.path()).filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that
        // yields a value.
        EXPECT_TRUE(test::writeWav(path, samples, 16000));
        return path;
    }

    // Imports without the dialog; the new entry's id, or none.
    std::optional<QUuid> import(const QString& path)
    {
        AudioImporter importer(*store, &view->state(), [this](const QString& message) { view->reportError(message); },
                               &AudioImportDialog::probe);
        // The outer optional tells whether the importer has finished, the inner one whether it
        // made an entry. A refused file therefore gives a set outer value holding none, which ends
        // the wait below.
        std::optional<std::optional<QUuid>> result;
        // Connected before the start, so that a finish signalled from within start() is not
        // missed.
        QObject::connect(&importer, &AudioImporter::finished, [&](const std::optional<QUuid>& id) { result = id; });
        importer.start(path);
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }

    // Counts folders only, so the index does not show up here while it is an ordinary file.
    QStringList entryFolders() const
    {
        return QDir(store->directory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A hidden alert counts as none, so an empty text means that the user sees no alert.
    QString alertText() const { return view->alert() && view->alert()->isVisible() ? view->alert()->text() : QString(); }

    QTemporaryDir m_files;
    // One object serves each run of the dialog within a test, which lets a later run find the
    // folder an earlier one remembered.
    UserDefaults m_defaults{QStringLiteral("audio-import-test"), xdg.configHome()};
};

TEST_F(AudioImportTest, AFileBecomesASavedMeetingShownInMeetings)
{
    struct Case {
        QString fileName;
        QString title;
        QString storedName;
    };
    // The title is the name up to its last dot, the suffix what follows: "a.b.m4a" gives "a.b" and
    // "m4a". A leading dot starts no suffix, so ".hidden" stays whole as the title. The stored
    // name keeps the suffix's case, and keeps its dot even when the suffix is empty.
    const Case cases[] = {
        {"a.b.m4a", "a.b", "imported.m4a"},
        {"memo", "memo", "imported."},
        {".hidden", ".hidden", "imported."},
        {"Call.MP3", "Call", "imported.MP3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        // The case before this one left the window in meetings.
        view->state().setSection(LibrarySection::dictations);
        const QString source = audioFile(c.fileName);
        const double before = ReferenceDate::now();
        const std::optional<QUuid> id = import(source);
        ASSERT_TRUE(id);
        const std::optional<LibraryEntry> entry = test::entryOf(*store, *id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->title, c.title);
        EXPECT_EQ(entry->audioFiles, QStringList{c.storedName});
        EXPECT_EQ(entry->kind, LibraryEntry::Kind::meeting);
        EXPECT_EQ(entry->status, LibraryEntry::Status::saved);
        // The file holds half a second of sound, but an import does not fill in the duration.
        EXPECT_EQ(entry->duration, 0);
        EXPECT_TRUE(entry->transcript.isEmpty());
        EXPECT_GE(entry->date, before);
        // Entries of earlier cases are still in the store, so from the second case on this checks
        // the order too.
        EXPECT_EQ(store->entries().first().id, *id) << "listed newest first";

        const QString copy = QDir(store->folderPath(*id)).filePath(c.storedName);
        EXPECT_EQ(test::readAll(copy), test::readAll(source));
        EXPECT_TRUE(QFileInfo::exists(source)) << "the chosen file stays";
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
        // The mask drops the file type bits; what remains must be read and write for the owner
        // alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        EXPECT_EQ(view->state().section(), LibrarySection::meetings);
        EXPECT_EQ(view->state().selection(), id);
        EXPECT_TRUE(alertText().isEmpty());
    }
}

// Each refusal names the file and says what is wrong with it.
TEST_F(AudioImportTest, FailuresLeaveNothingBehind)
{
    const QString text = QDir(m_files.path()).filePath(QStringLiteral("notes.m4a"));
    ASSERT_TRUE(test::writeAll(text, "Not a recording, only text that calls itself one.\n"));
    const QString vanished = QDir(m_files.path()).filePath(QStringLiteral("gone.m4a"));
    // A playlist that lists a real recording: it is refused without being followed.
    const QString playlist = QDir(m_files.path()).filePath(QStringLiteral("mix.m3u"));
    // The listed recording exists and is readable, so following the playlist would produce an
    // entry and fail the checks below.
    ASSERT_TRUE(test::writeAll(playlist, "#EXTM3U\n" + audioFile(QStringLiteral("listed.wav")).toUtf8() + "\n"));
    // FFmpeg can open a picture as a video stream, so this reaches the refusal for missing audio
    // rather than the one for unreadable files.
    const QString picture = QDir(m_files.path()).filePath(QStringLiteral("cover.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));

    struct Case {
        const char* name;
        QString path;
        QString alert;
    };
    const Case cases[] = {
        {"a file no reader makes sense of", text,
         QStringLiteral("“notes.m4a” could not be read as audio. The file may be damaged, or in a format Kestrelink "
                        "cannot read.")},
        {"a playlist", playlist,
         QStringLiteral("“mix.m3u” is a playlist, not a recording. Choose one of the audio files it lists.")},
        {"a file without an audio stream", picture,
         QStringLiteral("“cover.png” holds no audio. Choose an audio file to import.")},
        {"a file that vanished", vanished, QStringLiteral("No such file or directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(import(c.path));
        EXPECT_TRUE(store->entries().isEmpty());
        EXPECT_TRUE(entryFolders().isEmpty()) << entryFolders().join(' ').toStdString();
        // The alert may appear after the importer has finished, so it is waited for.
        ASSERT_TRUE(waitUntil([&] { return !alertText().isEmpty(); }));
        EXPECT_EQ(alertText(), c.alert);
        EXPECT_EQ(view->state().section(), LibrarySection::dictations);
        // Dismissed before the next case; a leftover alert would satisfy that case's wait at once
        // with the wrong text.
        view->alert()->buttons().first()->click();
    }
}

TEST_F(AudioImportTest, AnEntryTheStoreRefusesLeavesNoFolder)
{
    // The index cannot be replaced: a folder stands in its place.
    const QString index = QDir(store->directory()).filePath(QStringLiteral("library.json"));
    // A folder can't be made where a file of that name exists. The result is ignored, as there may
    // be no index yet.
    QFile::remove(index);
    ASSERT_TRUE(QDir().mkpath(index));
    const std::optional<QUuid> before = view->state().selection();
    EXPECT_FALSE(import(audioFile(QStringLiteral("call.wav"))));
    EXPECT_TRUE(store->entries().isEmpty());
    // The folder this test put there is the only one, so the import's own is gone.
    EXPECT_EQ(entryFolders(), QStringList{QStringLiteral("library.json")});
    EXPECT_TRUE(store->storageError()) << "the store tells why in its banner";
    EXPECT_TRUE(alertText().isEmpty());
    EXPECT_EQ(view->state().selection(), before);
    EXPECT_EQ(view->state().section(), LibrarySection::dictations);
}

// The dialog offers audio files and no playlists, opens in the home folder at first and in the
// last import's folder afterwards, and imports the chosen file.
TEST_F(AudioImportTest, TheFileDialogOffersAudioAndImportsTheChosenFile)
{
    // A native dialog would not be a Qt widget that the timer below can find and answer. The
    // attribute holds for the whole process.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString source = audioFile(QStringLiteral("Weekly sync.caf"));
    QAction* importAction = nullptr;
    for (QAction* action : view->librarySidebar()->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Import audio…"))
            importAction = action;
    }
    ASSERT_NE(importAction, nullptr);
    // Runs the dialog once: notes where it opened and what it offered, then picks `chosen`
    // (or cancels without one).
    QStringList offered;
    QString openedIn;
    auto runDialog = [&](const QString& chosen) {
        // The dialog opens once the menu is gone, on a later turn of the event loop.
        QTimer answer;
        bool answered = false;
        QObject::connect(&answer, &QTimer::timeout, [&, chosen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The timer keeps polling until the file dialog is the active modal window.
            if (!dialog)
                return;
            // Stopped before the dialog is answered, so that no later tick answers it again.
            answer.stop();
            answered = true;
            offered = dialog->nameFilters();
            openedIn = dialog->directory().absolutePath();
            if (chosen.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(chosen);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        // Started before the trigger, because a modal dialog may run its own event loop, where the
        // ticks still arrive.
        answer.start(10);
        importAction->trigger();
        ASSERT_TRUE(waitUntil([&] { return answered; })) << "no file dialog came up";
    };

    runDialog(source);
    EXPECT_EQ(openedIn, QDir(QDir::homePath()).absolutePath()) << "not the program's working folder";
    ASSERT_EQ(offered.size(), 1);
    for (const char* pattern : {"*.caf", "*.m4a", "*.mp3", "*.wav", "*.ogg", "*.flac"})
        EXPECT_TRUE(offered.first().contains(QLatin1String(pattern))) << pattern;
    // Neither playlists nor what only names notes to play (MIDI, tracker modules, SID tunes),
    // nor subtitles that share an extension with a raw audio stream.
    QString inside = offered.first().section(QLatin1Char('('), 1);
    // For a filter such as "Audio (*.caf *.m4a)" the text after the bracket is "*.caf *.m4a)";
    // this takes off the closing bracket. Splitting then allows whole patterns to be compared,
    // where a text search for "*.mid" would also match "*.midi".
    inside.chop(1);
    const QStringList patterns = inside.split(QLatin1Char(' '));
    // Shows that the split worked; with a broken list the absence checks below would pass for
    // nothing.
    EXPECT_TRUE(patterns.contains(QStringLiteral("*.caf")));
    for (const char* notAudio : {"*.m3u", "*.pls", "*.asx", "*.ass", "*.mid", "*.mod", "*.sid", "*.xm", "*.it"})
        EXPECT_FALSE(patterns.contains(QLatin1String(notAudio))) << notAudio;
    // Selected once the index holds it.
    ASSERT_TRUE(waitUntil([&] { return !store->entries().isEmpty() && view->state().selection(); }));
    EXPECT_EQ(store->entries().first().title, "Weekly sync");
    EXPECT_EQ(store->entries().first().audioFiles, QStringList{"imported.caf"});
    EXPECT_EQ(view->state().section(), LibrarySection::meetings);
    EXPECT_EQ(view->state().selection(), store->entries().first().id);

    // Cancelled this time: only the folder it opens in matters.
    runDialog(QString());
    EXPECT_EQ(openedIn, QDir(m_files.path()).absolutePath()) << "the last import's folder";
    // A folder that has gone since: home again.
    ASSERT_TRUE(QDir(m_files.path()).removeRecursively());
    runDialog(QString());
    EXPECT_EQ(openedIn, QDir(QDir::homePath()).absolutePath());
    // The two cancelled runs added no entry.
    EXPECT_EQ(store->entries().size(), 1);
}

} // namespace
} // namespace kestrelink
