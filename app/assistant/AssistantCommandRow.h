#pragma once

#include "core/assistant/QuickAction.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace kestrelink {

// One row of the panel's quick-action list: symbol, name and, when asked, the digit that runs
// it. Clicking anywhere on the row runs the action; the tooltip shows the action's prompt.
class AssistantCommandRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 42;

    AssistantCommandRow(QuickAction action, std::optional<int> shortcut, bool showShortcut,
                        std::function<void()> onRun, QWidget* parent = nullptr);

    const QuickAction& action() const { return m_action; }
    std::optional<int> shortcut() const { return m_shortcut; }
    void setShowShortcut(bool show);
    // The badge text, empty when no badge is drawn.
    QString badgeText() const;
    bool isHovering() const { return m_hovering; }
    QColor outlineColor() const;

    QSize sizeHint() const override { return {320, rowHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QuickAction m_action;
    std::optional<int> m_shortcut;
    bool m_showShortcut;
    bool m_hovering = false;
};

} // namespace kestrelink
