#include "core/common/JsonText.h"

namespace kestrelink {

QByteArray compactJsonText(const QJsonDocument& document)
{
    static const QByteArray mark("\xEF\xBB\xBF");
    QByteArray text = document.toJson(QJsonDocument::Compact);
    // Outside strings Qt writes nothing but ASCII, so every mark stands inside a string.
    if (text.contains(mark))
        text.replace(mark, QByteArrayLiteral("\\ufeff"));
    return text;
}

} // namespace kestrelink
