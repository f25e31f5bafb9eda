#pragma once

#include "app/library/EntryDetailColumn.h"
#include "core/common/NotificationCenter.h"
#include "core/common/UuidText.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryWindowFixture.h"
#include "tests/support/ManualScheduler.h"

#include <QLabel>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <vector>

namespace kestrelink::test {

// The parts other features bring to an entry's detail, as plain stand-ins that record what
// they were made with: a label for each view, the notes rendered by Qt's own Markdown reader,
// and a chat whose send accepts a non-blank question while `acceptSends` holds.
struct DetailSlotDoubles {
    std::vector<EntryNotesContext> notes;
    std::vector<EntryChatContext> chats;
    std::vector<EntryPlayerContext> players;
    QList<QPair<QString, QUuid>> sent;
    bool acceptSends = true;
    int chatsMade = 0;

    // Notes as the window draws them: Markdown in light text on a dark ground.
    static std::unique_ptr<QTextDocument> renderNotes(const QString& markdown)
    {
        auto document = std::make_unique<QTextDocument>();
        document->setMarkdown(markdown);
        QTextCursor all(document.get());
        all.select(QTextCursor::Document);
        QTextCharFormat colours;
        colours.setForeground(QColor(235, 235, 235));
        colours.setBackground(QColor(20, 20, 24));
        all.mergeCharFormat(colours);
        QTextBlockFormat ground;
        ground.setBackground(QColor(20, 20, 24));
        all.mergeBlockFormat(ground);
        return document;
    }

    EntryDetailSlots slots(bool withNotes = true, bool withChat = true, bool withPlayer = true)
    {
        EntryDetailSlots slots;
        if (withNotes) {
            slots.notes.makeWorkspace = [this](const EntryNotesContext& context) {
                notes.push_back(context);
                return new QLabel(QStringLiteral("notes workspace"));
            };
            slots.notes.render = &renderNotes;
        }
        if (withChat) {
            slots.makeChat = [this](LibraryStore&, QObject*) {
                ++chatsMade;
                EntryChatSlot chat;
                chat.makeView = [this](const EntryChatContext& context) {
                    chats.push_back(context);
                    return new QLabel(QStringLiteral("chat view"));
                };
                chat.send = [this](const QString& question, const QUuid& id) -> std::expected<void, QString> {
                    sent.append({question, id});
                    if (acceptSends && !question.trimmed().isEmpty())
                        return {};
                    return std::unexpected(QStringLiteral("refused"));
                };
                return chat;
            };
        }
        if (withPlayer) {
            slots.makePlayer = [this](const EntryPlayerContext& context) {
                players.push_back(context);
                return new QLabel(QStringLiteral("player"));
            };
        }
        return slots;
    }
};

// A library window whose detail column is the real one, with a hand-run scheduler for the live
// time and the title's typing pause, dates in UTC, and the settings tools of `installed`.
class EntryDetailTest : public LibraryWindowTest {
protected:
    void showDetail(EntryDetailSlots slots = {}, LibraryViewSlots window = {}, bool withCoordinator = true)
    {
        window.makeDetailColumn = [this, slots](const LibraryDetailContext& context) {
            EntryDetailDependencies dependencies;
            dependencies.slots = slots;
            dependencies.clipboard = clipboard;
            dependencies.settings = &settings;
            dependencies.scheduler = &scheduler;
            dependencies.zone = QTimeZone::utc();
            dependencies.settingsLauncher = platform::DesktopSettingsLauncher([this](const QString& name) {
                return installed.value(name);
            });
            column = new EntryDetailColumn(context, std::move(dependencies));
            return column.data();
        };
        show(withCoordinator, std::move(window));
    }

    // Selects the entry and waits for the detail to show it whole: it is read in a later turn.
    void select(const LibraryEntry& entry)
    {
        view->state().setSelection(entry.id);
        QApplication::processEvents();
        EXPECT_TRUE(test::waitUntil([&] { return !column || !column->waitsForEntry(); }));
    }
    // Runs the event loop until the detail shows what the store holds now.
    void catchUp()
    {
        QApplication::processEvents();
        test::waitUntil([&] { return !column || !column->waitsForEntry(); });
        test::spinEventLoop(std::chrono::milliseconds(20));
    }

    // Gives the entry an audio file with sound in it.
    void addAudio(const LibraryEntry& entry, const QString& name = QStringLiteral("speech.wav"))
    {
        const auto folder = store->folder(entry.id);
        ASSERT_TRUE(folder.has_value());
        ASSERT_TRUE(writeAll(QDir(*folder).filePath(name), QByteArray(4000, '\0')));
    }

    QString indexPath() const
    {
        return QDir(LibraryStore::defaultDirectory()).filePath(QStringLiteral("library.json"));
    }
    // The entry as the index on disk holds it.
    std::optional<LibraryEntry> onDisk(const QUuid& id) const
    {
        const auto entries = LibraryEntry::listFromJson(readAll(indexPath()));
        if (!entries)
            return std::nullopt;
        for (const LibraryEntry& entry : *entries) {
            if (entry.id == id)
                return entry;
        }
        return std::nullopt;
    }
    bool titleOnDiskBecomes(const QUuid& id, const QString& title)
    {
        return waitUntil([&] {
            const auto entry = onDisk(id);
            return entry && entry->title == title;
        });
    }

    ManualScheduler scheduler;
    UserDefaults defaults{QStringLiteral("entry-detail-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    QHash<QString, QString> installed;
    platform::Clipboard* clipboard = nullptr;
    QPointer<EntryDetailColumn> column;
};

} // namespace kestrelink::test
