#pragma once

#include "app/settings/SettingsPageServices.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kestrelink {

class ActionRowView;
class QuickActionEditorView;
class QuickActionsPaneModel;

// The "Quick Actions" page: the user's quick actions as rows in their order, reordered by
// dragging one row onto another, edited or added in the editor sheet, deleted from a row's
// menu, and the built-in list put back. Every change goes straight into the settings, which
// the assistant panel reads too. Shown by the settings and by the library's own section.
class QuickActionsPane : public QWidget {
    Q_OBJECT
public:
    // Whether the page shows its own title, or a host shows it above the page.
    enum class Title { own, shownByHost };
    explicit QuickActionsPane(const SettingsPageServices& services, Title title = Title::own,
                              QWidget* parent = nullptr);
    ~QuickActionsPane() override;

    QuickActionsPaneModel& model() const { return *m_model; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* countBadge() const { return m_badge; }
    // The rows in list order.
    QList<ActionRowView*> rows() const;
    QScrollArea* rowList() const { return m_scroll; }
    QWidget* emptyState() const { return m_empty; }
    QAbstractButton* addFirstButton() const { return m_addFirst; }
    QAbstractButton* addButton() const { return m_add; }
    QPushButton* resetButton() const { return m_reset; }
    // The open editor sheet; none while closed.
    QuickActionEditorView* editorView() const;

private:
    QWidget* makeHeader(Title title);
    QWidget* makeBody();
    QWidget* makeFooter();
    void refreshRows();
    void editorChanged();

    SettingsPageServices m_services;
    QuickActionsPaneModel* m_model;
    QLabel* m_title = nullptr;
    QLabel* m_badge = nullptr;
    QStackedWidget* m_body = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
    QHash<QUuid, ActionRowView*> m_rows;
    QWidget* m_empty = nullptr;
    QAbstractButton* m_addFirst = nullptr;
    QAbstractButton* m_add = nullptr;
    QPushButton* m_reset = nullptr;
    QPointer<QuickActionEditorView> m_editorView;
};

} // namespace kestrelink
