#pragma once

#include "core/shell/StatusMenuModel.h"
#include "platform/tray/StatusNotifierItem.h"
#include "platform/tray/StatusNotifierMenu.h"

#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class MeetingStatusPill;

// The program's permanent presence: a tray icon showing the meeting pill, its label as the
// tooltip (with the running time while a meeting records), and the status menu, which a
// left click also opens. The icon is redrawn when what it shows changes, at most once a
// second.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    StatusItem(MeetingStatusPill* pill, Clock clock = {}, QObject* parent = nullptr);
    ~StatusItem() override;

    void show();
    // Shown in an XEmbed tray or through a status-notifier watcher.
    bool isVisible() const;
    // The item a status-notifier panel that started after the program shows; null while Qt's
    // own icon speaks to the panel.
    const platform::StatusNotifierItem* panelItem() const { return m_panelItem.get(); }

    // Shows these entries in the tray's menu, which stays the same menu for the item's life;
    // the entries it shows already leave it alone.
    void setEntries(const QList<StatusMenuEntry>& entries);
    QMenu* menu() const { return m_menu.get(); }

    void setAccessibilityLabel(const QString& label);
    QString accessibilityLabel() const { return m_label; }
    QString tooltip() const;
    // Drops the tint a dictation state had given the glyph.
    void clearTint();
    void setTint(const QColor& tint);
    // The dictation state's tint; invalid when there is none.
    QColor tint() const { return m_tint; }

    // The icon shown now and how many times it was replaced (for the redraw limit).
    QIcon icon() const { return m_tray.icon(); }
    int iconUpdates() const { return m_iconUpdates; }
    QSystemTrayIcon& tray() { return m_tray; }

    // Redraws from the pill's state now if a second has passed since the last redraw,
    // otherwise once it has.
    void refresh();

    static constexpr int iconPixels = 64;
    static constexpr std::chrono::milliseconds minimumRedrawInterval{1000};

Q_SIGNALS:
    // An item of the menu was chosen, in the menu itself or through the tray host.
    void actionChosen(kestrelink::StatusMenuAction action);

private:
    void followLaterPanels();
    void redraw();
    QColor glyphColor() const;

    QPointer<MeetingStatusPill> m_pill;
    Clock m_clock;
    // Made before the tray icon and given to it before it shows: Qt exports the menu a
    // status-notifier host draws when the icon appears.
    std::unique_ptr<QMenu> m_menu;
    std::optional<QList<StatusMenuEntry>> m_entries;
    QSystemTrayIcon m_tray;
    // What a status-notifier panel reads in place of Qt's export of the menu.
    platform::StatusNotifierMenu m_panelMenu;
    // Made when Qt embedded an XEmbed icon: it takes the icon's place once a watcher runs.
    std::unique_ptr<platform::StatusNotifierItem> m_panelItem;
    QString m_label = QStringLiteral("Kestrelink");
    QColor m_tint;
    std::optional<std::chrono::steady_clock::time_point> m_lastRedraw;
    QString m_shownKey;
    QTimer* m_pending;
    int m_iconUpdates = 0;
};

} // namespace kestrelink
