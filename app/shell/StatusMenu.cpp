#include "app/shell/StatusMenu.h"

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
    const QKeySequence key(QString(equivalent.key.toUpper()));
    if (key.isEmpty())
        return {};
    return QKeySequence(QKeyCombination::fromCombined(key[0].toCombined() | modifiers));
}

std::unique_ptr<QMenu> build(const QList<StatusMenuEntry>& entries,
                             const std::function<void(StatusMenuAction)>& trigger)
{
    auto menu = std::make_unique<QMenu>();
    for (const StatusMenuEntry& entry : entries) {
        if (entry.isSeparator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        action->setData(static_cast<int>(entry.action));
        const QString iconName = themeIconName(entry.symbol);
        if (!iconName.isEmpty() && QIcon::hasThemeIcon(iconName))
            action->setIcon(QIcon::fromTheme(iconName));
        if (entry.keyEquivalent) {
            // Shown next to the item; the global shortcut itself lives elsewhere.
            action->setShortcut(keySequence(*entry.keyEquivalent));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (entry.action != StatusMenuAction::none) {
            const StatusMenuAction which = entry.action;
            QObject::connect(action, &QAction::triggered, menu.get(), [trigger, which] {
                // A menu rebuilt by the action must not be deleted under its own signal.
                trigger(which);
            });
        }
    }
    return menu;
}

} // namespace kestrelink::StatusMenu
