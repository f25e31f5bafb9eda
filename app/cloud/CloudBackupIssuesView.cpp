/*
 * Builds a card that lists backup issues, one row per issue, with the buttons that fit its kind.
 * State comes in through setState, which rebuilds the rows when the lists changed and otherwise
 * updates the buttons in place; both paths end in updateButtons. Restore, retry and review clicks
 * go straight to a callback in m_actions, while replacing a cloud version goes through a question
 * box first. The rows and the button pointers in m_transferButtons belong together: rebuildRows
 * clears and refills both, so no pointer to a deleted button is kept.
 */
#include "app/cloud/CloudBackupIssuesView.h"

#include "app/cloud/CloudPageStyle.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/LineLimitedLabel.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolIcon.h"
#include "core/cloud/CloudPageText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

using namespace CloudPageStyle;

namespace {

// The orange capsule with the label of an issue's kind.
class KindBadge : public QWidget {
public:
    KindBadge(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
    {
        setObjectName(QStringLiteral("issueKind"));
        setAccessibleName(text);
        setFont(panelFont(10, QFont::Medium));
        // Fixed in both directions, so the layout keeps the badge at sizeHint() and leaves spare
        // width to the title beside it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Leaves 8 at either side of the text and 5 above and below: a text 50 wide and 13 high
        // gives a badge of 66 by 23. The metrics come from the font set in the constructor.
        return {metrics.horizontalAdvance(m_text) + 2 * 8, metrics.height() + 2 * 5};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = orange();
        fill.setAlphaF(0.08f);
        // Half a unit in from each edge keeps the smoothed outline inside the widget. The radius
        // is half the height, which rounds the ends fully: 66 by 23 becomes a capsule of 65 by 22
        // with radius 11.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setPen(orange());
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

// Builds the parts that stay for the life of the view: header, an empty row layout and the footer.
// The headline and the show-all button start without text; setState must run once before they read
// correctly.
CloudBackupIssuesView::CloudBackupIssuesView(Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new RoundedBox(whiteAt(0.025), 18, this);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(makeSymbol(QStringLiteral("exclamationmark.circle"), title2 + 3, orange(), card), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(5);
    m_headline = text(QString(), CloudPageStyle::headline, primary(), QFont::DemiBold, card);
    lines->addWidget(m_headline);
    lines->addWidget(text(QStringLiteral("Some recordings haven’t been backed up. The reason and recovery options are "
                                         "shown below."),
                          callout, secondary(), QFont::Normal, card));
    header->addLayout(lines, 1);
    column->addLayout(header);

    m_rowLayout = new QVBoxLayout;
    m_rowLayout->setSpacing(16);
    column->addLayout(m_rowLayout);

    auto* footer = new QHBoxLayout;
    m_showAllButton = plainButton(QString(), card);
    connect(m_showAllButton, &QPushButton::clicked, this, [this] {
        // The rows are built anew rather than hidden, so m_rows holds just what is on show.
        m_showAll = !m_showAll;
        rebuildRows();
    });
    footer->addWidget(m_showAllButton, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_retry = new MeetingActionButton(QStringLiteral("Retry interrupted backups"), QString(), false, card);
    // The callback is looked up at the click, so a view made without onRetry still has a working
    // button that does nothing.
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onRetry)
            m_actions.onRetry();
    });
    footer->addWidget(m_retry, 0, Qt::AlignVCenter);
    column->addLayout(footer);
}

void CloudBackupIssuesView::setState(const QList<CloudBackupIssue>& issues, const QList<CloudLibraryItem>& items,
                                     bool busy, bool canRetry)
{
    // Compared before the members are overwritten below. A change of the items counts too, because
    // whether a row offers a restore depends on them.
    const bool rowsChange = issues != m_issues || items != m_items;
    // A list that went away starts folded when it comes back.
    if (issues.isEmpty())
        m_showAll = false;
    m_issues = issues;
    m_items = items;
    m_busy = busy;
    m_canRetry = canRetry;
    // When only busy or canRetry changed, the existing rows stay, and with them the keyboard
    // focus. The test for no rows lets a first call with empty lists set the headline and hide the
    // footer buttons.
    if (rowsChange || m_rows.isEmpty())
        rebuildRows();
    else
        updateButtons();
}

void CloudBackupIssuesView::rebuildRows()
{
    // Deleting a widget also takes it out of its layout, so m_rowLayout needs no separate
    // clearing.
    for (QWidget* row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    m_transferButtons.clear();
    // Folding starts above collapsedCount: four issues all show, while six show four rows until
    // m_showAll is set, and then six.
    const qsizetype shown = (m_showAll || m_issues.size() <= collapsedCount) ? m_issues.size() : collapsedCount;
    for (qsizetype i = 0; i < shown; ++i) {
        QWidget* row = makeRow(m_issues.at(i));
        m_rowLayout->addWidget(row);
        // Shown now, not when the layout gets round to it.
        row->show();
        m_rows.append(row);
    }
    // Counts the issues, not the rows, so folding the list leaves the headline as it is.
    m_headline->setText(CloudPageText::needAttention(m_issues.size()));
    // New row buttons start enabled; this turns them off again if a transfer is running.
    updateButtons();
}

void CloudBackupIssuesView::updateButtons()
{
    const bool long_ = m_issues.size() > collapsedCount;
    m_showAllButton->setVisible(long_);
    m_showAllButton->setText(m_showAll ? QStringLiteral("Show fewer") : CloudPageText::showAll(m_issues.size()));
    // A retry issue counts while it is among the rows folded away too.
    const bool anyRetry = std::any_of(m_issues.begin(), m_issues.end(), [](const CloudBackupIssue& issue) {
        return issue.kind == CloudBackupIssue::Kind::retry;
    });
    // Retrying concerns the whole list, so one footer button serves all retry issues. It needs
    // canRetry as well as an idle state; the transfer buttons below depend on busy alone.
    m_retry->setVisible(anyRetry);
    m_retry->setEnabled(!m_busy && m_canRetry);
    for (MeetingActionButton* button : std::as_const(m_transferButtons))
        button->setEnabled(!m_busy);
}

QWidget* CloudBackupIssuesView::makeRow(const CloudBackupIssue& issue)
{
    // Made without a parent; rebuildRows hands it over by adding it to m_rowLayout.
    auto* row = new RoundedBox(whiteAt(0.035), 12);
    row->setObjectName(QStringLiteral("issueRow"));
    row->setAccessibleName(CloudPageText::titleLine(issue.title));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(9);

    auto* titleLine = new QHBoxLayout;
    auto* title = new LineLimitedLabel(CloudPageText::titleLine(issue.title), 2, row);
    title->setObjectName(QStringLiteral("issueTitle"));
    title->setFont(panelFont(callout, QFont::DemiBold));
    titleLine->addWidget(title, 1, Qt::AlignTop);
    titleLine->addWidget(new KindBadge(CloudPageText::kindLabel(issue.kind), row), 0, Qt::AlignTop);
    column->addLayout(titleLine);

    column->addWidget(text(CloudPageText::dateText(issue.date), caption, secondary(), QFont::Normal, row));
    QLabel* detail = text(issue.detail, callout, secondary(), QFont::Normal, row);
    detail->setObjectName(QStringLiteral("issueDetail"));
    column->addWidget(detail);

    // A retry issue gets no buttons of its own, since the footer button covers it.
    if (issue.kind == CloudBackupIssue::Kind::missingFile)
        addMissingFileActions(column, row, issue);
    else if (issue.kind == CloudBackupIssue::Kind::conflict)
        addConflictActions(column, row, issue);
    return row;
}

// The action is stored in the button's connection and goes when the button does. It runs long
// after the row was built, so callers capture ids, items and issues by value, not by reference
// into the lists that setState replaces.
MeetingActionButton* CloudBackupIssuesView::actionButton(const QString& title, const QString& name, bool primary,
                                                         QWidget* row, std::function<void()> action)
{
    auto* button = new MeetingActionButton(title, QString(), primary, row);
    button->setObjectName(name);
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    return button;
}

void CloudBackupIssuesView::addMissingFileActions(QVBoxLayout* column, QWidget* row, const CloudBackupIssue& issue)
{
    // Looked up once, so the restore button and the line below it agree on whether a copy exists.
    const std::optional<CloudLibraryItem> copy = CloudPageText::cloudCopy(issue, m_items);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    // Tested while building, which is why the action calls onReview without testing again. The
    // button stays out of m_transferButtons and so works during a transfer.
    if (m_actions.onReview)
        actions->addWidget(actionButton(QStringLiteral("Review in Library"), QStringLiteral("reviewButton"), false, row,
                                        [this, id = issue.id] { m_actions.onReview(id); }));
    if (copy) {
        auto* restore = actionButton(QStringLiteral("Restore cloud copy"), QStringLiteral("restoreButton"), true, row,
                                     [this, item = *copy] {
                                         if (m_actions.onRestore)
                                             m_actions.onRestore(item);
                                     });
        actions->addWidget(restore);
        m_transferButtons.append(restore);
    }
    actions->addStretch(1);
    column->addLayout(actions);
    QLabel* copyLine = text(copy ? QStringLiteral("A cloud copy is available. Restoring keeps your current entry and adds "
                                                  "a separate copy.")
                                 : QStringLiteral("No cloud copy is shown for this item. Refresh to check again."),
                            caption, secondary(), QFont::Normal, row);
    copyLine->setObjectName(QStringLiteral("cloudCopyLine"));
    column->addWidget(copyLine);
}

// Offers the restore only if a cloud copy is found in m_items, but the replacement in either case.
// Both buttons go off while busy, although the second at first only opens a question.
void CloudBackupIssuesView::addConflictActions(QVBoxLayout* column, QWidget* row, const CloudBackupIssue& issue)
{
    const std::optional<CloudLibraryItem> copy = CloudPageText::cloudCopy(issue, m_items);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    if (copy) {
        auto* restore = actionButton(QStringLiteral("Restore cloud version as a copy"), QStringLiteral("restoreAsCopyButton"),
                                     true, row, [this, item = *copy] {
                                         if (m_actions.onRestoreAsCopy)
                                             m_actions.onRestoreAsCopy(item);
                                     });
        actions->addWidget(restore);
        m_transferButtons.append(restore);
    }
    // Captures the whole issue, because the question needs its title as well as its id.
    auto* replace = actionButton(QStringLiteral("Replace cloud version…"), QStringLiteral("replaceButton"), false, row,
                                 [this, issue] { askToReplace(issue); });
    actions->addWidget(replace);
    m_transferButtons.append(replace);
    actions->addStretch(1);
    column->addLayout(actions);
    QLabel* copyLine = text(copy ? QStringLiteral("Restoring keeps both versions: the cloud’s comes to this computer as a "
                                                  "separate copy, and this computer’s then takes its place in the cloud.")
                                 : QStringLiteral("No cloud copy is shown for this item. Refresh to check again."),
                            caption, secondary(), QFont::Normal, row);
    copyLine->setObjectName(QStringLiteral("cloudCopyLine"));
    column->addWidget(copyLine);
}

QMessageBox* CloudBackupIssuesView::replaceQuestion() const
{
    return m_question;
}

void CloudBackupIssuesView::askToReplace(const CloudBackupIssue& issue)
{
    // An earlier question is removed once control is back in the event loop; m_question then
    // points to the new one.
    if (m_question)
        m_question->deleteLater();
    m_question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestrelink"),
                                 QStringLiteral("Replace the cloud version of “%1”?").arg(CloudPageText::titleLine(issue.title)),
                                 QMessageBox::NoButton, this);
    m_question->setInformativeText(QStringLiteral("The version changed on another computer will be replaced by the one "
                                                  "on this computer. This cannot be undone."));
    QPushButton* replace = m_question->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    // Cancel is the default, so pressing Return does not replace anything.
    m_question->setDefaultButton(m_question->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    m_question->setWindowModality(Qt::WindowModal);
    DarkAppearance::apply(m_question);
    // The box deletes itself when closed. m_question is a QPointer, so it turns null then and
    // replaceQuestion() returns null.
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    // Compares the clicked button by address, so any answer other than Replace leaves the cloud
    // version alone. The id is copied because the issue may be gone from the list by the time of
    // the answer.
    connect(m_question, &QMessageBox::buttonClicked, this, [this, replace, id = issue.id](QAbstractButton* clicked) {
        if (clicked == replace && m_actions.onReplace)
            m_actions.onReplace(id);
    });
    // Returns at once instead of waiting; the answer arrives through the connection above.
    m_question->open();
}

} // namespace kestrelink
