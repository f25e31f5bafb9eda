#pragma once

#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>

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
    bool isVisible() const;

    // Replaces the menu; the previous one is deleted once no event refers to it.
    void setMenu(std::unique_ptr<QMenu> menu);
    QMenu* menu() const { return m_menu; }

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

private:
    void redraw();
    QColor glyphColor() const;

    QPointer<MeetingStatusPill> m_pill;
    Clock m_clock;
    QSystemTrayIcon m_tray;
    QPointer<QMenu> m_menu;
    QString m_label = QStringLiteral("Kestrelink");
    QColor m_tint;
    std::optional<std::chrono::steady_clock::time_point> m_lastRedraw;
    QString m_shownKey;
    QTimer* m_pending;
    int m_iconUpdates = 0;
};

} // namespace kestrelink
