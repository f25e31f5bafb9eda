#pragma once

#include "core/settings/AppGroup.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QDate>
#include <QDir>
#include <QTime>
#include <QTimeZone>

namespace kestrelink::test {

// The shared suite as two processes see it: the side that runs the microphone and the
// keyboard, each with its own store over one file in a temporary folder.
class SharedSuiteTest : public XdgTest {
protected:
    QString folder() const { return QDir(xdg.configHome()).filePath(QStringLiteral("shared")); }

    // The value as a process that starts now would read it.
    QVariant stored(const QString& key) const { return UserDefaults(AppGroup::identifier(), folder()).object(key); }

    // 2024-05-01 12:00:00 UTC: 1714564800 s after 1970, 736257600 s after 2001.
    static QDateTime at(double secondsAfterNoon = 0)
    {
        return QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()).addMSecs(qint64(secondsAfterNoon * 1000));
    }
    static constexpr double kNoonSince1970 = 1714564800.0;
    static constexpr double kNoonSince2001 = 736257600.0;

    // Writes a value as another process would: plainly, over what the suite holds now.
    void plant(const QString& key, const QVariant& value)
    {
        keyboardSide.reload();
        keyboardSide.set(key, value);
    }

    UserDefaults appSide{AppGroup::identifier(), folder()};
    UserDefaults keyboardSide{AppGroup::identifier(), folder()};
};

} // namespace kestrelink::test
