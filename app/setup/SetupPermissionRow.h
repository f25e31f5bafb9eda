#pragma once

#include "core/setup/SetupPermission.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kestrelink {

// One permission: its symbol on a tinted tile, what it is for, and either "Allowed" or the
// button that leads to it. Where the desktop has no settings for it, the row shows what to do.
class SetupPermissionRow : public QWidget {
    Q_OBJECT
public:
    SetupPermissionRow(const SetupPermission& permission, std::function<void()> action, QWidget* parent = nullptr);

    void setPermission(const SetupPermission& permission);
    const SetupPermission& permission() const { return m_permission; }
    // A text under the detail, such as what to do where no settings tool serves the page;
    // empty hides it.
    void setHint(const QString& hint);

    QLabel& titleLabel() { return *m_title; }
    QLabel& detailLabel() { return *m_detail; }
    QLabel& hintLabel() { return *m_hint; }
    QWidget& allowedLabel() { return *m_allowed; }
    QPushButton& actionButton() { return *m_button; }

private:
    void refresh();

    SetupPermission m_permission;
    QWidget* m_tile;
    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_hint;
    QWidget* m_allowed;
    QPushButton* m_button;
};

} // namespace kestrelink
