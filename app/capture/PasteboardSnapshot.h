#pragma once

#include "platform/clipboard/Clipboard.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace kestrelink {

// Everything the clipboard held at one moment: every item with the bytes of every type it
// offered, so that it can be put back as it was.
struct PasteboardSnapshot {
    QList<QMap<QString, QByteArray>> items;

    // Types without data are left out, and so are items left without any type.
    static PasteboardSnapshot capture(platform::Clipboard& clipboard);

    // Clears the clipboard; unless the snapshot is empty, writes all its items in one write.
    void restore(platform::Clipboard& clipboard) const;

    bool isEmpty() const { return items.isEmpty(); }
    friend bool operator==(const PasteboardSnapshot&, const PasteboardSnapshot&) = default;
};

} // namespace kestrelink
