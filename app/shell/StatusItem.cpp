#include "app/shell/StatusItem.h"

#include "app/shell/MeetingStatusPill.h"
#include "app/shell/StatusMenu.h"

#include <QAction>
#include <QCursor>
#include <QPixmap>
#include <QTimer>

namespace kestrelink {

StatusItem::StatusItem(MeetingStatusPill* pill, Clock clock, QObject* parent)
    : QObject(parent)
    , m_pill(pill)
    , m_clock(std::move(clock))
    , m_menu(std::make_unique<QMenu>())
    , m_panelMenu(*m_menu)
    , m_pending(new QTimer(this))
{
    m_tray.setContextMenu(m_menu.get());
    // A screen reader names the menu as it names the icon that opens it.
    m_menu->setAccessibleName(m_label);
    connect(m_menu.get(), &QMenu::triggered, this, [this](QAction* item) {
        // A click closes the menu before its item runs; an item pressed through the
        // accessibility interface runs with the menu still open, which would stay drawn over
        // the window the item opens.
        if (m_menu->isVisible())
            m_menu->hide();
        const StatusMenuAction action = StatusMenu::actionOf(item);
        if (action != StatusMenuAction::none)
            Q_EMIT actionChosen(action);
    });
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
    m_pending->setSingleShot(true);
    connect(m_pending, &QTimer::timeout, this, &StatusItem::redraw);
    if (m_pill)
        connect(m_pill, &MeetingStatusPill::displayNeeded, this, &StatusItem::refresh);
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click opens the menu as the right click does.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_menu->popup(QCursor::pos());
    });
    m_tray.setToolTip(m_label);
    redraw();
}

StatusItem::~StatusItem()
{
    m_tray.setContextMenu(nullptr);
}

void StatusItem::show()
{
    if (m_panelItem) {
        if (!m_panelItem->isRegistered())
            m_tray.show();
        return;
    }
    m_tray.show();
    // Qt has exported the menu as the icon showed; panels are to read ours. Without an export
    // Qt embedded the icon in an XEmbed tray, and keeps to that for the process's life.
    if (!m_panelMenu.takeOver())
        followLaterPanels();
}

void StatusItem::followLaterPanels()
{
    m_panelItem = std::make_unique<platform::StatusNotifierItem>(*m_menu);
    m_panelItem->setToolTip(tooltip());
    m_panelItem->setIcon(m_tray.icon().pixmap(iconPixels).toImage());
    connect(m_panelItem.get(), &platform::StatusNotifierItem::registeredChanged, this, [this](bool registered) {
        // One icon at a time: the panel's, else the embedded one (a panel that went away may
        // leave an XEmbed tray, or bring one back before its watcher).
        m_tray.setVisible(!registered);
    });
    connect(m_panelItem.get(), &platform::StatusNotifierItem::menuRequested, this,
            [this](QPoint at) { m_menu->popup(at); });
    m_panelItem->start();
}

bool StatusItem::isVisible() const
{
    return m_tray.isVisible() || (m_panelItem && m_panelItem->isRegistered());
}

void StatusItem::setEntries(const QList<StatusMenuEntry>& entries)
{
    if (m_entries == entries)
        return;
    m_entries = entries;
    StatusMenu::update(*m_menu, entries);
}

void StatusItem::setAccessibilityLabel(const QString& label)
{
    m_label = label;
    m_menu->setAccessibleName(label);
    m_tray.setToolTip(tooltip());
    if (m_panelItem)
        m_panelItem->setToolTip(tooltip());
}

QString StatusItem::tooltip() const
{
    if (m_pill && m_pill->recording())
        return m_label + QStringLiteral(" · ") + m_pill->timeText();
    return m_label;
}

void StatusItem::clearTint()
{
    if (!m_tint.isValid())
        return;
    m_tint = QColor();
    m_shownKey.clear();
    refresh();
}

void StatusItem::setTint(const QColor& tint)
{
    m_tint = tint;
    m_shownKey.clear();
    refresh();
}

QColor StatusItem::glyphColor() const
{
    if (m_tint.isValid())
        return m_tint;
    // Not the palette's text colour: the tray host's panel is not one of our windows, and is
    // dark on most desktops whatever our palette says.
    return MeetingPillRenderer::trayGlyphColor();
}

void StatusItem::refresh()
{
    const auto now = m_clock();
    if (!m_lastRedraw || now - *m_lastRedraw >= minimumRedrawInterval) {
        m_pending->stop();
        redraw();
        return;
    }
    if (m_pending->isActive())
        return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        minimumRedrawInterval - (now - *m_lastRedraw));
    m_pending->start(wait);
}

void StatusItem::redraw()
{
    MeetingPillFrame frame;
    if (m_pill)
        frame = m_pill->frame();
    // The square icon has no width to animate: it shows the finished state.
    frame.progress = 1.0;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(frame.recording)
                            .arg(frame.paused)
                            .arg(frame.timeText, glyphColor().name(QColor::HexArgb));
    const QString tip = tooltip();
    if (m_tray.toolTip() != tip)
        m_tray.setToolTip(tip);
    if (m_panelItem)
        m_panelItem->setToolTip(tip);
    if (key == m_shownKey)
        return;
    m_lastRedraw = m_clock();
    m_shownKey = key;
    const MeetingPillRenderer renderer = m_pill ? m_pill->renderer() : MeetingPillRenderer();
    const QImage image = renderer.renderTrayIcon(iconPixels, frame, glyphColor());
    m_tray.setIcon(QIcon(QPixmap::fromImage(image)));
    if (m_panelItem)
        m_panelItem->setIcon(image);
    ++m_iconUpdates;
}

} // namespace kestrelink
