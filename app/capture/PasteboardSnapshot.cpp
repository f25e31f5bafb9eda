#include "app/capture/PasteboardSnapshot.h"

namespace kestrelink {

PasteboardSnapshot PasteboardSnapshot::capture(platform::Clipboard& clipboard)
{
    PasteboardSnapshot snapshot;
    const QList<QStringList> itemTypes = clipboard.itemTypes();
    for (qsizetype index = 0; index < itemTypes.size(); ++index) {
        QMap<QString, QByteArray> item;
        for (const QString& type : itemTypes.at(index)) {
            if (auto data = clipboard.data(index, type))
                item.insert(type, *data);
        }
        if (!item.isEmpty())
            snapshot.items.append(item);
    }
    return snapshot;
}

void PasteboardSnapshot::restore(platform::Clipboard& clipboard) const
{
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
