/*
 * Copies the clipboard's content into maps from type to bytes and later writes such a copy back.
 * The copy arrives through a callback, so a restore has to wait for `done`.
 */
#include "app/capture/PasteboardSnapshot.h"

#include "core/common/Logging.h"

namespace kestrelink {

void PasteboardSnapshot::capture(platform::Clipboard& clipboard,
                                 std::function<void(PasteboardSnapshot)> done)
{
    clipboard.readContent([done = std::move(done)](platform::Clipboard::Content content) {
        for (const QString& type : std::as_const(content.unreadTypes))
            qCWarning(Logger::textCapture, "Clipboard format %s could not be read and cannot be restored",
                      qUtf8Printable(type));
        PasteboardSnapshot snapshot;
        for (const platform::Clipboard::Item& item : std::as_const(content.items)) {
            QMap<QString, QByteArray> entries;
            // The map holds one entry per type: when an item lists a type twice, the later bytes
            // replace the earlier.
            for (const platform::Clipboard::Entry& entry : item)
                entries.insert(entry.type, entry.data);
            if (!entries.isEmpty())
                snapshot.items.append(entries);
        }
        done(std::move(snapshot));
    });
}

void PasteboardSnapshot::restore(platform::Clipboard& clipboard) const
{
    // Comes before the empty check, so that restoring an empty snapshot still removes what was
    // copied since.
    clipboard.clear();
    if (items.isEmpty())
        return;
    QList<platform::Clipboard::Item> written;
    for (const auto& item : items) {
        platform::Clipboard::Item entries;
        for (auto it = item.constBegin(); it != item.constEnd(); ++it)
            entries.append({it.key(), it.value()});
        written.append(entries);
    }
    clipboard.writeItems(written);
}

} // namespace kestrelink
