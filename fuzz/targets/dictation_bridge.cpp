// The suite file that the dictation side and a keyboard share, as either may find it: written
// by the other process, another build, or a damaged disk. Handing over the pending transcript
// and using up a dictation request must work on whatever the readers take, touch only their
// own keys, and never lose a file they cannot read (it is moved aside, byte for byte).
#include "core/dictation/DictationBridge.h"
#include "core/settings/UserDefaults.h"
#include "fuzz/FuzzTarget.h"
#include "fuzz/StoredValues.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

using kestrelink::DictationBridge;
using kestrelink::UserDefaults;

namespace {

// One folder for the whole run, in memory where the system has such a place.
const QString& suiteFolder()
{
    static const QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                          ? QStringLiteral("/dev/shm/kestrelink-fuzz-XXXXXX")
                                          : QDir::tempPath() + QStringLiteral("/kestrelink-fuzz-XXXXXX"));
    static const QString path = folder.path();
    return path;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

KESTRELINK_FUZZ_TARGET(dictation_bridge)
{
    QDir folder(suiteFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    const QString suitePath = folder.filePath(QStringLiteral("group.json"));
    {
        QFile file(suitePath);
        check.require(file.open(QIODevice::WriteOnly) && file.write(input.data(), input.size()) == input.size(),
                      QStringLiteral("the suite file cannot be written in ") + folder.path());
        if (!check.passed())
            return;
    }
    const auto before = UserDefaults::decodeFile(input.toByteArray());
    UserDefaults defaults(QStringLiteral("group"), folder.path());
    DictationBridge bridge(defaults);
    const QDateTime now(QDate(2025, 6, 15), QTime(12, 0), QTimeZone::utc());

    if (const auto transcript = bridge.latestTranscript())
        check.require(!transcript->isEmpty(), QStringLiteral("an empty transcript"));
    if (const auto date = bridge.latestTimestamp())
        check.require(date->isValid() && date->toMSecsSinceEpoch() > 0, QStringLiteral("a transcript dated before 1970"));

    if (const auto pending = bridge.pendingInsert()) {
        check.require(!pending->text.isEmpty() && pending->date.isValid(), QStringLiteral("a pending insert of nothing"));
        check.require(bridge.consumePendingInsert(pending->text, pending->date),
                      QStringLiteral("the pending insert it read cannot be consumed"));
        check.require(!bridge.pendingInsert() && !bridge.latestTranscript(), QStringLiteral("a consumed insert stays pending"));
    }
    const auto nonce = defaults.string(DictationBridge::requestNonceKey());
    const bool fresh = bridge.consumeAnyRequest(60, now);
    check.require(!fresh || (nonce && !nonce->isEmpty()), QStringLiteral("a request without a nonce counts"));
    check.require(!bridge.consumeAnyRequest(60, now), QStringLiteral("a request counts twice"));
    if (!check.passed())
        return;

    // Every key the bridge does not own is as it was; an unreadable file was kept aside.
    const auto after = UserDefaults::decodeFile(contents(suitePath));
    check.require(after.has_value(), QStringLiteral("the suite written back cannot be read"));
    if (!after)
        return;
    const QStringList own = {DictationBridge::transcriptKey(), DictationBridge::timestampKey(),
                             DictationBridge::pendingInsertKey(), DictationBridge::requestNonceKey(),
                             DictationBridge::requestAtKey()};
    QVariantMap kept = *after, expected = before.value_or(QVariantMap());
    for (const QString& key : own) {
        kept.remove(key);
        expected.remove(key);
    }
    check.require(kestrelink::fuzz::sameStoredValue(kept, expected), QStringLiteral("keys of others changed"));
    if (!before) {
        const QStringList aside = folder.entryList({QStringLiteral("group.json.unreadable-*")}, QDir::Files);
        check.require(aside.size() == 1 && contents(folder.filePath(aside.value(0))) == input.toByteArray(),
                      QStringLiteral("the unreadable suite was not kept aside as it was"));
    }
}
