#pragma once

#include "core/assistant/QuickAction.h"

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;

namespace kestrelink {

class LineLimitedLabel;

// One quick action in the list page: drag handle, icon chip, name and instructions, "Edit"
// and the colour dot. The whole card takes hover, double clicks (edit), drags (its payload is
// the action's id as text) and drops of text (handed to `onDrop`). Its context menu edits or
// deletes.
class ActionRowView : public QWidget {
    Q_OBJECT
public:
    // The colours that depend on the action's colour; a colour named exactly "Default" is
    // neutral whatever its values and shows no dot.
    struct Look {
        QColor iconBackground;
        QColor iconSymbol;
        std::optional<QColor> dot;
    };
    static Look look(const ButtonColor& color, bool hovering);

    explicit ActionRowView(const QuickAction& action, QWidget* parent = nullptr);

    std::function<void()> onEdit;
    std::function<void()> onDelete;
    // The dropped text items; true when the drop was taken.
    std::function<bool(const QStringList& items)> onDrop;

    const QuickAction& action() const { return m_action; }
    void setAction(const QuickAction& action);
    bool isHovering() const { return m_hovering; }

    QLabel* nameLabel() const { return m_name; }
    LineLimitedLabel* promptLabel() const { return m_prompt; }
    QPushButton* editButton() const { return m_edit; }
    // The colour dot; hidden for the neutral colour.
    QWidget* colorDot() const { return m_dot; }
    QWidget* iconChip() const { return m_iconChip; }
    // The row's context menu, as a right click opens it; the caller owns it.
    QMenu* makeContextMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHovering(bool hovering);
    void refresh();
    void startDrag();

    QuickAction m_action;
    bool m_hovering = false;
    std::optional<QPoint> m_pressPosition;
    QLabel* m_handle;
    QWidget* m_iconChip;
    QLabel* m_name;
    LineLimitedLabel* m_prompt;
    QPushButton* m_edit;
    QWidget* m_dot;
};

} // namespace kestrelink
