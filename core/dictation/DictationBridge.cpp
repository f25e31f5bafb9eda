/*
 * Passes transcripts and one-time requests between two sides through a shared key-value store.
 * Edits run in a callback given to `m_defaults.change`, so a check and the edit that depends on it
 * work on the same values, and consuming methods report success only when `change` returned true
 * as well. The free helpers hold the rules for what counts as a stored time, a pending insert or a
 * usable request. A request starts in beginRequest, travels as a URL and ends when its nonce and
 * time are removed.
 */
#include "core/dictation/DictationBridge.h"

#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"
#include "core/settings/AppGroup.h"
#include "core/settings/UserDefaults.h"

#include <QUrlQuery>
#include <QUuid>

namespace kestrelink {

namespace {

using Values = SharedDefaults::Values;

double unixSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

// A stored time counts only when it is a positive number a calendar can hold. Dates are held
// to the millisecond, so a positive value under half a millisecond would come out as the epoch
// itself: no peer writes such a time, and it is dropped like any other value that is not one.
std::optional<QDateTime> unixDate(const std::optional<double>& seconds)
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // dropped along with zero and negative numbers.
    if (!seconds || !(*seconds > 0))
        return std::nullopt;
    // The stored value counts from 1970 while toDateTime counts from another origin, so the offset
    // between the two comes off first.
    const auto date = ReferenceDate::toDateTime(*seconds - ReferenceDate::unixOffset);
    if (!date || date->toMSecsSinceEpoch() <= 0)
        return std::nullopt;
    return date;
}

std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// The flag alone is not enough: without a non-empty transcript and a usable time nothing is
// pending, even if the flag is still set.
std::optional<DictationBridge::PendingInsert> pendingIn(const Values& values)
{
    if (values.boolean(DictationBridge::pendingInsertKey()) != true)
        return std::nullopt;
    const auto text = nonEmpty(values.string(DictationBridge::transcriptKey()));
    const auto date = unixDate(values.number(DictationBridge::timestampKey()));
    if (!text || !date)
        return std::nullopt;
    return DictationBridge::PendingInsert{*text, *date};
}

void consumeIn(Values& values)
{
    values.set(DictationBridge::pendingInsertKey(), false);
    values.remove(DictationBridge::transcriptKey());
    values.remove(DictationBridge::timestampKey());
}

// A request is used once: it is removed whether or not it still counts.
bool consumeAnyRequestIn(Values& values, double maximumAgeSeconds, const QDateTime& now)
{
    // Both values are read before they are removed, because the verdict below still needs them.
    const auto nonce = nonEmpty(values.string(DictationBridge::requestNonceKey()));
    const auto requestedAt = unixDate(values.number(DictationBridge::requestAtKey()));
    values.remove(DictationBridge::requestNonceKey());
    values.remove(DictationBridge::requestAtKey());
    // A request dated after `now`, as after the clock was set back, has a negative age that would
    // pass the age limit below, so it is refused here.
    if (!nonce || !requestedAt || *requestedAt > now)
        return false;
    // The limit is inclusive and counted in milliseconds: with a maximum of 60, an age of 60.000 s
    // passes and 60.001 s does not.
    return double(requestedAt->msecsTo(now)) / 1000.0 <= maximumAgeSeconds;
}

QUrl requestURLFor(const std::optional<QString>& nonce, KeyboardSessionBridge::CaptureMode mode)
{
    QUrl url;
    url.setScheme(AppGroup::urlScheme());
    url.setHost(QStringLiteral("dictate"));
    QUrlQuery query;
    // A null value makes an item without "=".
    query.addQueryItem(QStringLiteral("request"), nonce.value_or(QString()));
    query.addQueryItem(QStringLiteral("mode"), rawValue(mode));
    url.setQuery(query);
    return url;
}

} // namespace

DictationBridge::DictationBridge(UserDefaults& defaults) : m_defaults(defaults) {}

DictationBridge::DictationBridge(const SharedDefaults& defaults) : m_defaults(defaults) {}

void DictationBridge::saveTranscript(const QString& text, const QDateTime& date)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // The pending flag is left as it is, so if an older insert is still pending, the new text
    // takes its place and is pending itself.
    m_defaults.change([&](Values& values) {
        values.set(transcriptKey(), trimmed);
        values.set(timestampKey(), unixSeconds(date));
    });
}

void DictationBridge::publishTranscript(const QString& text, const QDateTime& date)
{
    const QString trimmed = text.trimmed();
    m_defaults.change([&](Values& values) {
        if (!trimmed.isEmpty()) {
            values.set(transcriptKey(), trimmed);
            values.set(timestampKey(), unixSeconds(date));
        }
        values.set(pendingInsertKey(), !trimmed.isEmpty());
    });
}

std::optional<QString> DictationBridge::latestTranscript() const
{
    return nonEmpty(m_defaults.read().string(transcriptKey()));
}

std::optional<QDateTime> DictationBridge::latestTimestamp() const
{
    return unixDate(m_defaults.read().number(timestampKey()));
}

void DictationBridge::clearTranscript()
{
    m_defaults.change([](Values& values) {
        values.remove(transcriptKey());
        values.remove(timestampKey());
    });
}

std::optional<DictationBridge::PendingInsert> DictationBridge::pendingInsert() const
{
    return pendingIn(m_defaults.read());
}

bool DictationBridge::consumePendingInsert(const QString& text, const QDateTime& date)
{
    bool consumed = false;
    const bool written = m_defaults.change([&](Values& values) {
        // Compared inside the change, against the very values about to be edited. Text and time
        // must both match, so the same words dictated again at another time are not consumed by
        // mistake.
        if (pendingIn(values) != PendingInsert{text, date})
            return;
        consumeIn(values);
        consumed = true;
    });
    // The callback may have set `consumed` although the write then failed, so both have to hold.
    return written && consumed;
}

std::optional<QString> DictationBridge::takePendingInsert()
{
    std::optional<PendingInsert> taken;
    const bool written = m_defaults.change([&](Values& values) {
        taken = pendingIn(values);
        if (taken)
            consumeIn(values);
    });
    if (!written || !taken)
        return std::nullopt;
    return taken->text;
}

// Overwrites an earlier request, so only the newest nonce can still be consumed.
std::optional<QString> DictationBridge::beginRequest(const QDateTime& now)
{
    const QString nonce = uuidText(QUuid::createUuid());
    const bool written = m_defaults.change([&](Values& values) {
        values.set(requestNonceKey(), nonce);
        values.set(requestAtKey(), unixSeconds(now));
    });
    if (!written)
        return std::nullopt;
    return nonce;
}

QUrl DictationBridge::requestURL(KeyboardSessionBridge::CaptureMode mode, const QDateTime& now)
{
    // A request that could not be stored still yields a URL, one that carries the mode but no
    // nonce.
    return requestURLFor(beginRequest(now), mode);
}

std::pair<QUrl, QUrl> DictationBridge::requestURLs(const QDateTime& now)
{
    // Both URLs carry the same nonce, so using either one up also ends the other.
    const auto nonce = beginRequest(now);
    return {requestURLFor(nonce, KeyboardSessionBridge::CaptureMode::dictation),
            requestURLFor(nonce, KeyboardSessionBridge::CaptureMode::writing)};
}

bool DictationBridge::consumeRequest(const std::optional<QString>& nonce, double maximumAgeSeconds,
                                     const QDateTime& now)
{
    if (!nonce)
        return false;
    bool fresh = false;
    const bool written = m_defaults.change([&](Values& values) {
        // Only the nonce is compared here. Once it matches, consumeAnyRequestIn removes the
        // request even when it turns out to be too old.
        if (values.string(requestNonceKey()) != *nonce)
            return;
        fresh = consumeAnyRequestIn(values, maximumAgeSeconds, now);
    });
    return written && fresh;
}

bool DictationBridge::consumeAnyRequest(double maximumAgeSeconds, const QDateTime& now)
{
    bool fresh = false;
    const bool written = m_defaults.change(
        [&](Values& values) { fresh = consumeAnyRequestIn(values, maximumAgeSeconds, now); });
    return written && fresh;
}

} // namespace kestrelink
