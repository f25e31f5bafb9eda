#pragma once

#include "platform/clipboard/Clipboard.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace kestrelink {

// Everything the clipboard held at one moment: every item with the bytes of every type it
// offered, so that it can be put back as it was.
struct PasteboardSnapshot {
    QList<QMap<QString, QByteArray>> items;

    // Reads every item under every type without keeping the caller waiting on the clipboard's
    // owner, and hands the snapshot to `done` (before returning when the content is at hand).
    // A type that could not be read is logged by name: it cannot be put back. Items left
    // without any type are left out.
    static void capture(platform::Clipboard& clipboard, std::function<void(PasteboardSnapshot)> done);

    // Clears the clipboard; unless the snapshot is empty, writes all its items in one write.
    void restore(platform::Clipboard& clipboard) const;

    bool isEmpty() const { return items.isEmpty(); }
    friend bool operator==(const PasteboardSnapshot&, const PasteboardSnapshot&) = default;
};

} // namespace kestrelink
