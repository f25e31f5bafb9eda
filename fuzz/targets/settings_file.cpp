// A settings suite file, which another build or a hand edit may have written. The values the
// reader keeps must write back to a file that reads as the same values, each with its type.
#include "core/settings/UserDefaults.h"
#include "fuzz/FuzzTarget.h"

#include <cmath>

using kestrelink::UserDefaults;

namespace {

// Equal values of the same stored type; a NaN equals a NaN, as the file keeps it.
bool same(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return false;
    switch (a.metaType().id()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        return x.keys() == y.keys() && std::equal(x.begin(), x.end(), y.begin(), same);
    }
    default:
        return a == b;
    }
}

} // namespace

KESTRELINK_FUZZ_TARGET(settings_file)
{
    const auto values = UserDefaults::decodeFile(input.toByteArray());
    if (!values)
        return;
    const QByteArray written = UserDefaults::encodeFile(*values);
    const auto reread = UserDefaults::decodeFile(written);
    check.require(reread.has_value(), QStringLiteral("the written file cannot be read"));
    if (!reread)
        return;
    check.require(same(QVariant(*reread), QVariant(*values)), QStringLiteral("the written file reads as other values: ")
                                                                  + QString::fromUtf8(written));
    check.require(UserDefaults::encodeFile(*reread) == written, QStringLiteral("writing the file again changes it"));
}
