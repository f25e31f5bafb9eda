/*
 * Scans the headers in stored order; nullopt means absent, which keeps a present but empty value
 * distinct.
 */
#include "core/net/HttpResponseHead.h"

namespace kestrelink {

std::optional<QByteArray> HttpResponseHead::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace kestrelink
