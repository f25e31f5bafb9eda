// A settings suite file, which another build or a hand edit may have written. The values the
// reader keeps must write back to a file that reads as the same values, each with its type.
#include "core/settings/UserDefaults.h"
#include "fuzz/FuzzTarget.h"
#include "fuzz/StoredValues.h"

using kestrelink::UserDefaults;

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
    check.require(kestrelink::fuzz::sameStoredValue(QVariant(*reread), QVariant(*values)),
                  QStringLiteral("the written file reads as other values: ") + QString::fromUtf8(written));
    check.require(UserDefaults::encodeFile(*reread) == written, QStringLiteral("writing the file again changes it"));
}
