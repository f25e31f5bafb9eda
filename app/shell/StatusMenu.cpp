#include "app/shell/StatusMenu.h"

#include "platform/tray/DBusMenuExporter.h"
#include "platform/tray/DBusMenuShortcut.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include <array>
#include <utility>

namespace kestrelink::StatusMenu {

QString themeIconName(const QString& symbol)
{
    static constexpr std::array<std::pair<const char*, const char*>, 11> names{{
        {"rectangle.split.2x1", "view-dual"},
        {"sparkles", "tools-wizard"},
        {"viewfinder", "zoom-select"},
        {"mic", "audio-input-microphone"},
        {"stop.circle", "media-playback-stop"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"waveform", "audio-x-generic"},
        {"gearshape", "preferences-system"},
        {"arrow.triangle.2.circlepath", "view-refresh"},
        {"power", "system-shutdown"},
        {"checkmark.circle.fill", "emblem-ok"},
    }};
    for (const auto& [from, to] : names) {
        if (symbol == QLatin1String(from))
            return QString::fromLatin1(to);
    }
    return {};
}

QKeySequence keySequence(const MenuKeyEquivalent& equivalent)
{
    int modifiers = 0;
    if (equivalent.modifiers & MenuKeyEquivalent::command)
        modifiers |= Qt::META;
    if (equivalent.modifiers & MenuKeyEquivalent::shift)
        modifiers |= Qt::SHIFT;
    if (equivalent.modifiers & MenuKeyEquivalent::option)
        modifiers |= Qt::ALT;
    if (equivalent.modifiers & MenuKeyEquivalent::control)
        modifiers |= Qt::CTRL;
    if (equivalent.key == QLatin1Char(' '))
        return QKeySequence(QKeyCombination::fromCombined(Qt::Key_Space | modifiers));
    const QKeySequence key(QString(equivalent.key.toUpper()));
    if (key.isEmpty())
        return {};
    return QKeySequence(QKeyCombination::fromCombined(key[0].toCombined() | modifiers));
}

bool hasGlobalShortcut(StatusMenuAction action)
{
    switch (action) {
    case StatusMenuAction::toggleAssistant:
    case StatusMenuAction::toggleScreenshotAssistant:
    case StatusMenuAction::toggleDirectDictation:
        return true;
    default:
        return false;
    }
}

StatusMenuAction actionOf(const QAction* item)
{
    if (!item || item->isSeparator() || !item->data().isValid())
        return StatusMenuAction::none;
    return static_cast<StatusMenuAction>(item->data().toInt());
}

namespace {

QAction* makeItem(QMenu& menu, const StatusMenuEntry& entry)
{
    auto* action = new QAction(&menu);
    if (entry.isSeparator) {
        action->setSeparator(true);
        return action;
    }
    action->setText(entry.title);
    action->setEnabled(entry.enabled);
    action->setData(static_cast<int>(entry.action));
    const QString iconName = themeIconName(entry.symbol);
    if (!iconName.isEmpty() && QIcon::hasThemeIcon(iconName))
        action->setIcon(QIcon::fromTheme(iconName));
    if (!hasGlobalShortcut(entry.action))
        return action;
    if (entry.keyEquivalent) {
        // The item's own key sequence, for assistive tools; the global shortcut lives elsewhere.
        action->setShortcut(keySequence(*entry.keyEquivalent));
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    if (entry.shortcut) {
        // Written as its field writes it, whatever the key: the text after a tab is what the
        // menu shows as the item's shortcut. A panel that draws the menu itself gets the key by
        // its keysym, which it names in its own words.
        if (!entry.shortcutText.isEmpty())
            action->setText(entry.title + QLatin1Char('\t') + entry.shortcutText);
        action->setProperty(platform::DBusMenuExporter::shortcutProperty,
                            QVariant::fromValue(platform::dbusMenuShortcut(entry.shortcut->keyCode,
                                                                           entry.shortcut->modifiers)));
    }
    return action;
}

} // namespace

void update(QMenu& menu, const QList<StatusMenuEntry>& entries)
{
    // The items are replaced rather than edited: Qt announces added and removed items to a
    // status-notifier host as a new layout, which every host follows, while an item edited in
    // place is only sent as changed properties.
    const QList<QAction*> previous = menu.actions();
    for (QAction* action : previous) {
        menu.removeAction(action);
        action->deleteLater();
    }
    for (const StatusMenuEntry& entry : entries)
        menu.addAction(makeItem(menu, entry));
}

} // namespace kestrelink::StatusMenu
