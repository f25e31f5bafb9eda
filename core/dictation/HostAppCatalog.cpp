/*
 * Finds out how to reopen a host application from its bundle identifier, and answers the small
 * questions that decide an automatic return. One list holds the catalog; two hash maps are derived
 * from it on first use, one keyed by the exact identifier and one by its lower-case form, and a
 * lookup tries them in that order. The policy functions work apart from the catalog, and of them
 * only the check for the user's switch reads stored settings.
 */
#include "core/dictation/HostAppCatalog.h"

#include "core/settings/SharedDefaults.h"
#include "core/settings/UserDefaults.h"

#include <QHash>

namespace kestrelink {

namespace {

// The address and the name change places here: the table reads identifier, name, address, while
// HostApp holds the address first. Each byte becomes one character, so a name with letters outside
// ASCII would come out garbled from UTF-8 source.
HostAppCatalog::Entry entry(const char* bundleIdentifier, const char* name, const char* returnURL)
{
    return {QString::fromLatin1(bundleIdentifier), HostApp{QString::fromLatin1(returnURL), QString::fromLatin1(name)}};
}

// Built once, on first use; static initialisation makes the first use safe from any thread.
const QHash<QString, HostApp>& exactMap()
{
    static const QHash<QString, HostApp> map = [] {
        QHash<QString, HostApp> result;
        // Inserting replaces an earlier value, so if two entries shared an identifier the later
        // one would win.
        for (const auto& item : HostAppCatalog::entries())
            result.insert(item.bundleIdentifier, item.app);
        return result;
    }();
    return map;
}

// The keys are folded, so the text looked up must be folded too: "com.apple.MobileSMS" is found
// only as "com.apple.mobilesms". Entries that differ only in case would collapse into the later
// one.
const QHash<QString, HostApp>& lowerCaseMap()
{
    static const QHash<QString, HostApp> map = [] {
        QHash<QString, HostApp> result;
        for (const auto& item : HostAppCatalog::entries())
            result.insert(item.bundleIdentifier.toLower(), item.app);
        return result;
    }();
    return map;
}

} // namespace

const QList<HostAppCatalog::Entry>& HostAppCatalog::entries()
{
    // One application may stand under several identifiers, as WhatsApp does with its "com." and
    // "net." forms, but each identifier should appear once.
    static const QList<Entry> list{
        entry("com.apple.MobileSMS", "Messages", "sms://"),
        entry("com.apple.mobilenotes", "Notes", "mobilenotes://"),
        entry("com.apple.mobilemail", "Mail", "message://"),
        entry("com.apple.reminders", "Reminders", "x-apple-reminderkit://"),
        entry("com.apple.mobilesafari", "Safari", "x-web-search://"),
        entry("com.whatsapp.WhatsApp", "WhatsApp", "whatsapp://"),
        entry("net.whatsapp.WhatsApp", "WhatsApp", "whatsapp://"),
        entry("net.whatsapp.WhatsAppSMB", "WhatsApp Business", "whatsapp-smb://"),
        entry("ph.telegra.Telegraph", "Telegram", "tg://"),
        entry("org.whispersystems.signal", "Signal", "sgnl://"),
        entry("com.viber", "Viber", "viber://"),
        entry("jp.naver.line", "LINE", "line://"),
        entry("com.facebook.Messenger", "Messenger", "fb-messenger://"),
        entry("com.tinyspeck.chatlyio", "Slack", "slack://"),
        entry("com.hammerandchisel.discord", "Discord", "discord://"),
        entry("com.microsoft.skype.teams", "Teams", "msteams://"),
        entry("com.skype.skype", "Skype", "skype://"),
        entry("us.zoom.videomeetings", "Zoom", "zoomus://"),
        entry("com.facebook.Facebook", "Facebook", "fb://"),
        entry("com.burbn.instagram", "Instagram", "instagram://"),
        entry("com.burbn.barcelona", "Threads", "barcelona://"),
        entry("com.atebits.Tweetie2", "X", "twitter://"),
        entry("com.linkedin.LinkedIn", "LinkedIn", "linkedin://"),
        entry("com.reddit.Reddit", "Reddit", "reddit://"),
        entry("com.toyopagroup.picaboo", "Snapchat", "snapchat://"),
        entry("com.zhiliaoapp.musically", "TikTok", "tiktok://"),
        entry("com.google.Gmail", "Gmail", "googlegmail://"),
        entry("com.google.Docs", "Google Docs", "googledocs://"),
        entry("com.google.chrome.ios", "Chrome", "googlechrome://"),
        entry("com.microsoft.Office.Outlook", "Outlook", "ms-outlook://"),
        entry("notion.id", "Notion", "notion://"),
        entry("com.openai.chat", "ChatGPT", "chatgpt://"),
        entry("com.anthropic.claude", "Claude", "claude://"),
        entry("com.kestrelink.qa.keyboardhost", "Keyboard flow test", "kestrelink-qa-host://"),
    };
    return list;
}

std::optional<HostApp> HostAppCatalog::app(const std::optional<QString>& bundleIdentifier)
{
    if (!bundleIdentifier)
        return std::nullopt;
    const QString trimmed = bundleIdentifier->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // For " COM.Viber " the trimmed "COM.Viber" misses here, and its lower-case form "com.viber"
    // then matches in the second map.
    if (const auto found = exactMap().constFind(trimmed); found != exactMap().cend())
        return *found;
    if (const auto found = lowerCaseMap().constFind(trimmed.toLower()); found != lowerCaseMap().cend())
        return *found;
    return std::nullopt;
}

bool HostReturnPolicy::isAutoReturnEnabled(UserDefaults& defaults)
{
    // The stored flag has the opposite sense of the result. Comparing with true, rather than
    // testing for false, keeps the return on when nothing is stored.
    return SharedDefaults(defaults).read().boolean(autoReturnDisabledKey()) != true;
}

bool HostReturnPolicy::matchesBundleIdentifier(const QString& identifier, const QString& base)
{
    // Without this check an empty base would turn into the prefix "." and match any identifier
    // that starts with a dot.
    if (base.isEmpty())
        return false;
    const QString lowerIdentifier = identifier.toLower();
    const QString lowerBase = base.toLower();
    // The added dot keeps the match on whole components: the base "com.viber" accepts
    // "com.viber.share" but not "com.viberx".
    return lowerIdentifier == lowerBase || lowerIdentifier.startsWith(lowerBase + QLatin1Char('.'));
}

bool HostReturnPolicy::isRecent(const QDateTime& date, const QDateTime& now)
{
    // The window is 5.0 * 1000 = 5000 ms and includes its end: an age of 5000 ms is recent, 5001
    // ms is not. A date after now gives a negative age and passes.
    return date.msecsTo(now) <= qint64(recencyWindow * 1000);
}

bool HostReturnPolicy::shouldReturn(bool firstFlag, bool secondFlag, int count)
{
    return !firstFlag && !secondFlag && count > 0;
}

} // namespace kestrelink
