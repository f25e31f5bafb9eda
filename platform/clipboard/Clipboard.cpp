/*
 * Default reads for clipboards whose data is at hand: both collect everything synchronously and
 * call the completion before returning.
 */
#include "platform/clipboard/Clipboard.h"

namespace kestrelink::platform {

void Clipboard::readContent(ContentCompletion done)
{
    Content content;
    const QList<QStringList> itemTypes = this->itemTypes();
    for (qsizetype index = 0; index < itemTypes.size(); ++index) {
        Item item;
        for (const QString& type : itemTypes.at(index)) {
            if (auto bytes = data(index, type))
                item.append({type, *bytes});
            else
                content.unreadTypes.append(type);
        }
        // Items with no readable type are left out, so positions in the result can differ from the
        // clipboard's own.
        if (!item.isEmpty())
            content.items.append(item);
    }
    done(std::move(content));
}

void Clipboard::readText(std::chrono::milliseconds limit, TextCompletion done)
{
    Q_UNUSED(limit);
    done({text(), false});
}

} // namespace kestrelink::platform
