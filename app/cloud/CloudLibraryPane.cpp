/*
 * Shows the cloud library page: a sign-in card without a session, and the account, backup, issue
 * and restore blocks with one. The widgets are built once in the constructor; after that showState
 * copies the controller's state into them, on the controller's changed signal and after some local
 * input. Clicks mostly just call the controller, and the page learns the outcome by reading its
 * state again. The restore rows are the exception to the fixed widgets: rebuildRestoreRows makes
 * them when the group opens or closes, more are asked for, or the items change. The controller is
 * held by reference and must outlive the pane, whose destructor still uses it.
 */
#include "app/cloud/CloudLibraryPane.h"

#include "app/cloud/CloudBackupIssuesView.h"
#include "app/cloud/CloudPageStyle.h"
#include "app/ui/FocusRing.h"
#include "app/ui/LineLimitedLabel.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/RevealWhenShown.h"
#include "app/ui/SettingsForm.h"
#include "app/ui/SymbolIcon.h"
#include "core/cloud/CloudLibraryController.h"
#include "core/cloud/CloudPageText.h"
#include "core/common/PlatformTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QTransform>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrelink {

using namespace CloudPageStyle;

namespace {

// The two status symbols. setSymbol compares these names to tell whether the icon has to be drawn
// again.
const QString idleSymbol = QStringLiteral("icloud");
const QString busySymbol = QStringLiteral("arrow.triangle.2.circlepath.icloud");

RoundedBox* card(QWidget* parent)
{
    auto* box = new RoundedBox(whiteAt(0.04), 18, parent);
    return box;
}

void setSymbol(QLabel* label, const QString& name, int size, const QColor& color)
{
    // The accessible name records which symbol the label shows, so repeated calls from showState
    // cost no drawing. Only the name is compared: a change of size or color alone would not show,
    // so a label has to keep to one of each.
    if (label->accessibleName() == name)
        return;
    label->setPixmap(SymbolIcon::pixmap(name, size, color, qApp->devicePixelRatio()));
    label->setAccessibleName(name);
}

// The chevron of the restore group: pointing right while closed, down while open.
QIcon disclosureIcon(bool open)
{
    const qreal ratio = qApp->devicePixelRatio();
    const QPixmap left = SymbolIcon::pixmap(QStringLiteral("chevron.left"), 12, primary(), ratio);
    // Turns are clockwise for positive angles, so 180 turns the left-pointing chevron to the right
    // and -90 turns it down.
    QPixmap turned = left.transformed(QTransform().rotate(open ? -90 : 180), Qt::SmoothTransformation);
    // Set on the turned pixmap itself, so that the icon treats its pixels as high-density ones and
    // does not draw it enlarged.
    turned.setDevicePixelRatio(ratio);
    return QIcon(turned);
}

// A text that shows only when set.
void showText(QLabel* label, const std::optional<QString>& text)
{
    // Without a value the label keeps its old text but is hidden, so the text cannot be seen and
    // the layout gives it no room.
    label->setVisible(text.has_value());
    if (text)
        label->setText(*text);
}

} // namespace

CloudLibraryPane::CloudLibraryPane(CloudLibraryController& cloud, std::function<void(const QUuid&)> onReview,
                                   QWidget* parent)
    : QWidget(parent), m_cloud(cloud), m_onReview(std::move(onReview))
{
    setAccessibleName(QStringLiteral("Cloud Library"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar only when there is something to scroll.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its controls take the focus; the area only scrolls, and as a stop it would show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    SettingsForm::styleScrollingPage(this, scroll);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    // Neither the content nor the viewport paints a background, so what lies behind the page shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto* pin = new QHBoxLayout(content);
    pin->setContentsMargins(32, 32, 32, 32);
    auto* columnWidget = new QWidget(content);
    // With the margins of 32 at either side, the page is at most 820 wide: 32 + 756 + 32. In a
    // wider window the stretch after the column takes the rest, which keeps the column at the
    // left.
    columnWidget->setMaximumWidth(820 - 64);
    pin->addWidget(columnWidget, 1, Qt::AlignTop);
    pin->addStretch(0);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    // The make methods return widgets without a parent; adding them to the column hands them over.
    // On the way they set the member pointers that showState uses.
    column->addWidget(makeHeader());
    m_signInCard = makeSignInCard();
    column->addWidget(m_signInCard);
    m_signedIn = makeSignedInBlocks();
    column->addWidget(m_signedIn);

    m_messageLine = text(QString(), callout, secondary(), QFont::Normal, columnWidget);
    m_messageLine->setObjectName(QStringLiteral("cloudMessage"));
    column->addWidget(m_messageLine);
    m_errorRow = new QWidget(columnWidget);
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorLayout->addWidget(makeSymbol(QStringLiteral("exclamationmark.circle"), callout + 2, orange(), m_errorRow), 0,
                           Qt::AlignTop);
    m_errorLine = text(QString(), callout, orange(), QFont::Normal, m_errorRow);
    m_errorLine->setObjectName(QStringLiteral("cloudError"));
    // Lets the user mark and copy the error text with the mouse.
    m_errorLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(m_errorLine, 1);
    column->addWidget(m_errorRow);
    column->addStretch(1);
    revealWhenShown(*scroll, *m_messageLine);
    revealWhenShown(*scroll, *m_errorRow);

    // Both come last, because showState uses widgets from every part of the page, down to the
    // message and error lines. The direct call fills the page without waiting for a first signal.
    connect(&m_cloud, &CloudLibraryController::changed, this, &CloudLibraryPane::showState);
    showState();
}

CloudLibraryPane::~CloudLibraryPane()
{
    // Saves an address that was typed but not yet reported as finished, for instance when the page
    // closes with the cursor still in the field. The field still exists here, since child widgets
    // are deleted later, by the base class.
    commitAddress();
}

QWidget* CloudLibraryPane::makeHeader()
{
    auto* header = new QWidget;
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(makeSymbol(QStringLiteral("icloud"), title2 + 3, primary(), header), 0, Qt::AlignVCenter);
    titleRow->addWidget(text(QStringLiteral("A backup of your library"), title2, primary(), QFont::DemiBold, header),
                        1);
    lines->addLayout(titleRow);
    lines->addWidget(text(QStringLiteral("Keep a private cloud copy of your meetings, dictations, and notes."), body,
                          secondary(), QFont::Normal, header));
    return header;
}

// Builds the card for the address, the email and the sign-in buttons. Return in the email field
// and the Send button both lead to submitEmail. While a sign-in is pending, showState turns the
// fields off and reveals Cancel.
QWidget* CloudLibraryPane::makeSignInCard()
{
    RoundedBox* box = card(nullptr);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    // There is no built-in service: the user names the one that keeps the library.
    auto* address = new QVBoxLayout;
    address->setSpacing(6);
    address->addWidget(text(PlatformTexts::cloudServiceAddressTitle(), headline, primary(), QFont::DemiBold, box));
    // Starts with the controller's address. showState never writes this text, so a changed signal
    // cannot overwrite what is being typed.
    m_addressField = new QLineEdit(m_cloud.serviceAddress(), box);
    m_addressField->setPlaceholderText(PlatformTexts::cloudServiceAddressPlaceholder());
    m_addressField->setAccessibleName(PlatformTexts::cloudServiceAddressTitle());
    m_addressField->setFont(panelFont(body));
    // Fires on Return and when the field loses the focus, not on each key, so half-typed addresses
    // are not handed to the controller.
    connect(m_addressField, &QLineEdit::editingFinished, this, &CloudLibraryPane::commitAddress);
    address->addWidget(m_addressField);
    column->addLayout(address);

    column->addWidget(text(QStringLiteral("Sign in with your email"), headline, primary(), QFont::DemiBold, box));
    m_emailField = new QLineEdit(box);
    m_emailField->setPlaceholderText(QStringLiteral("name@example.com"));
    m_emailField->setAccessibleName(QStringLiteral("Email"));
    m_emailField->setFont(panelFont(body));
    // Runs showState on each edit, which turns the Send button on with the first character and off
    // when the field is emptied.
    connect(m_emailField, &QLineEdit::textChanged, this, &CloudLibraryPane::showState);
    // Return does not go through the Send button, so the conditions that enable the button are
    // tested here again.
    connect(m_emailField, &QLineEdit::returnPressed, this, [this] {
        if (!m_emailField->text().isEmpty() && !m_cloud.loginPending())
            submitEmail();
    });
    column->addWidget(m_emailField);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_sendButton = new MeetingActionButton(QStringLiteral("Send sign-in link"), QString(), true, box);
    connect(m_sendButton, &QAbstractButton::clicked, this, &CloudLibraryPane::submitEmail);
    buttons->addWidget(m_sendButton);
    m_cancelButton = new MeetingActionButton(QStringLiteral("Cancel"), QString(), false, box);
    connect(m_cancelButton, &QAbstractButton::clicked, &m_cloud, &CloudLibraryController::cancelSignIn);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    column->addWidget(text(QStringLiteral("No password needed. Confirm the link in your email, then return here. "
                                          "Signing in does not enable backup automatically."),
                           callout, secondary(), QFont::Normal, box));
    return box;
}

// Builds everything that needs a session inside one widget, so showState can show or hide it as a
// whole. Labels without text here get it from showState once there is a session.
QWidget* CloudLibraryPane::makeSignedInBlocks()
{
    auto* blocks = new QWidget;
    auto* column = new QVBoxLayout(blocks);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    // (a) The account.
    auto* account = new QHBoxLayout;
    auto* accountLines = new QVBoxLayout;
    accountLines->setSpacing(4);
    m_accountEmail = text(QString(), body, primary(), QFont::Medium, blocks);
    m_accountEmail->setObjectName(QStringLiteral("accountEmail"));
    accountLines->addWidget(m_accountEmail);
    accountLines->addWidget(
        text(QStringLiteral("Storage limit: 10 GB · Usage is not available"), caption, secondary(), QFont::Normal, blocks));
    account->addLayout(accountLines, 1);
    m_signOutButton = new MeetingActionButton(QStringLiteral("Sign out"), QString(), false, blocks);
    connect(m_signOutButton, &QAbstractButton::clicked, this, [this] { m_cloud.signOut(); });
    account->addWidget(m_signOutButton, 0, Qt::AlignVCenter);
    column->addLayout(account);

    // (b) Automatic backup.
    RoundedBox* backup = card(blocks);
    auto* backupLines = new QVBoxLayout(backup);
    backupLines->setContentsMargins(20, 20, 20, 20);
    backupLines->setSpacing(12);
    m_automaticBackup = new QCheckBox(QStringLiteral("Automatic backup"), backup);
    m_automaticBackup->setFont(panelFont(body));
    // The switch shows what the controller publishes; a click (or an assistive tool's
    // toggle, which is no click) only asks.
    connect(m_automaticBackup, &QCheckBox::toggled, this, [this](bool on) {
        // The box has already switched when this runs. showState then sets it to what enabled()
        // says: if the controller stays off, the tick disappears again, even if no changed signal
        // follows.
        m_cloud.setAutomaticBackup(on);
        showState();
    });
    backupLines->addWidget(m_automaticBackup);
    backupLines->addWidget(text(PlatformTexts::cloudAutomaticBackupExplanation(), callout, secondary(), QFont::Normal, backup));
    auto* backupButtons = new QHBoxLayout;
    backupButtons->setSpacing(10);
    m_backupButton = new MeetingActionButton(QStringLiteral("Back up now"), QString(), true, backup);
    connect(m_backupButton, &QAbstractButton::clicked, &m_cloud, &CloudLibraryController::backUpNow);
    backupButtons->addWidget(m_backupButton);
    m_refreshButton = new MeetingActionButton(QStringLiteral("Refresh"), QString(), false, backup);
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] { m_cloud.refresh(); });
    backupButtons->addWidget(m_refreshButton);
    backupButtons->addStretch(1);
    backupLines->addLayout(backupButtons);
    column->addWidget(backup);

    // (c) Status.
    auto* status = new QHBoxLayout;
    status->setSpacing(12);
    m_statusIcon = makeSymbol(idleSymbol, title2 + 3, secondary(), blocks);
    status->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    auto* statusLines = new QVBoxLayout;
    statusLines->setSpacing(4);
    m_statusLine = text(QString(), body, primary(), QFont::Medium, blocks);
    statusLines->addWidget(m_statusLine);
    m_automaticLine = text(QString(), caption, secondary(), QFont::Normal, blocks);
    statusLines->addWidget(m_automaticLine);
    status->addLayout(statusLines, 1);
    column->addLayout(status);

    // A running restore: how far it has come, and a way to stop it.
    m_restoreProgressRow = new QWidget(blocks);
    auto* progress = new QHBoxLayout(m_restoreProgressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(12);
    m_restoreProgressBar = new QProgressBar(m_restoreProgressRow);
    m_restoreProgressBar->setAccessibleName(QStringLiteral("Restore progress"));
    m_restoreProgressBar->setTextVisible(false);
    m_restoreProgressBar->setFixedHeight(6);
    progress->addWidget(m_restoreProgressBar, 1, Qt::AlignVCenter);
    m_cancelRestoreButton = new MeetingActionButton(QStringLiteral("Cancel"), QString(), false, m_restoreProgressRow);
    connect(m_cancelRestoreButton, &QAbstractButton::clicked, &m_cloud, &CloudLibraryController::cancelRestore);
    progress->addWidget(m_cancelRestoreButton, 0, Qt::AlignVCenter);
    // Starts hidden; showState reveals the row while the controller reports a restore progress.
    m_restoreProgressRow->setVisible(false);
    column->addWidget(m_restoreProgressRow);

    // (d) The last backup.
    m_lastBackupLine = text(QString(), caption, secondary(), QFont::Normal, blocks);
    column->addWidget(m_lastBackupLine);

    // (e) Issues.
    CloudBackupIssuesView::Actions actions;
    // Passed on as it is: if it is empty, the issues view leaves out its review button.
    actions.onReview = m_onReview;
    actions.onRestore = [this](const CloudLibraryItem& item) { m_cloud.restore(item); };
    // A retry is an ordinary backup pass, the same one that "Back up now" starts, and not a retry
    // of single entries.
    actions.onRetry = [this] { m_cloud.backUpNow(); };
    actions.onRestoreAsCopy = [this](const CloudLibraryItem& item) { m_cloud.restoreCloudVersionAsCopy(item); };
    actions.onReplace = [this](const QUuid& id) { m_cloud.replaceCloudVersion(id); };
    m_issues = new CloudBackupIssuesView(std::move(actions), blocks);
    column->addWidget(m_issues);

    // (f)
    auto* divider = new QFrame(blocks);
    divider->setFixedHeight(1);
    // HexArgb keeps the alpha value in the color name; the plain name would drop it and give an
    // opaque line.
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(whiteAt(0.12).name(QColor::HexArgb)));
    column->addWidget(divider);

    // (g) Restore.
    auto* restore = new QVBoxLayout;
    restore->setSpacing(12);
    m_restoreDisclosure = new QToolButton(blocks);
    m_restoreDisclosure->setText(QStringLiteral("Restore from cloud"));
    m_restoreDisclosure->setCheckable(true);
    m_restoreDisclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_restoreDisclosure->setIcon(disclosureIcon(false));
    m_restoreDisclosure->setIconSize(QSize(12, 12));
    m_restoreDisclosure->setAutoRaise(true);
    m_restoreDisclosure->setCursor(Qt::PointingHandCursor);
    m_restoreDisclosure->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px 0; color: %1; }")
                                           .arg(primary().name(QColor::HexArgb)));
    m_restoreDisclosure->setFont(panelFont(body, QFont::Medium));
    FocusRing::showOn(*m_restoreDisclosure, 6);
    restore->addWidget(m_restoreDisclosure, 0, Qt::AlignLeft);
    m_restoreGroup = new QWidget(blocks);
    auto* group = new QVBoxLayout(m_restoreGroup);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);
    group->addWidget(text(PlatformTexts::cloudRestoreExplanation(), callout, secondary(), QFont::Normal, m_restoreGroup));
    m_noItemsLine = text(QStringLiteral("No saved items to restore yet."), body, secondary(), QFont::Normal, m_restoreGroup);
    group->addWidget(m_noItemsLine);
    m_restoreRowLayout = new QVBoxLayout;
    m_restoreRowLayout->setSpacing(0);
    group->addLayout(m_restoreRowLayout);
    m_showMoreButton = plainButton(QStringLiteral("Show more"), m_restoreGroup);
    connect(m_showMoreButton, &QPushButton::clicked, this, [this] {
        // Raises the limit by one batch and builds the list again from its start. The higher limit
        // survives rebuilds caused by changed items and goes back to one batch when the group is
        // opened or closed.
        m_rowLimit += restoreRowBatch;
        rebuildRestoreRows();
    });
    group->addWidget(m_showMoreButton, 0, Qt::AlignLeft);
    m_showMoreButton->setVisible(false);
    restore->addWidget(m_restoreGroup);
    // Hidden by hand to match the unchecked button, since toggled fires only when the state
    // changes.
    m_restoreGroup->setVisible(false);
    connect(m_restoreDisclosure, &QToolButton::toggled, this, [this](bool open) {
        m_restoreDisclosure->setIcon(disclosureIcon(open));
        m_restoreGroup->setVisible(open);
        // Rows exist only while they can be seen.
        m_rowLimit = restoreRowBatch;
        // Needed when closing too: the button is already unchecked by then, so the rebuild makes
        // no rows and just removes the old ones.
        rebuildRestoreRows();
        // The new rows' buttons start enabled; showState turns them off if the controller is busy.
        showState();
    });
    column->addLayout(restore);

    // (h)
    column->addWidget(text(PlatformTexts::cloudLibraryFootnote(), caption, secondary(), QFont::Normal, blocks));
    return blocks;
}

// Replaces the rows with ones for the controller's current items, as far as the group is open and
// m_rowLimit reaches. The button pointers are cleared with the rows that own them, because
// showState goes through that list.
void CloudLibraryPane::rebuildRestoreRows()
{
    for (QWidget* row : std::as_const(m_restoreRows))
        delete row;
    m_restoreRows.clear();
    m_restoreButtons.clear();
    // Recorded even while the group is closed. Otherwise showState would find a difference on each
    // call and rebuild every time.
    m_shownItems = m_cloud.items();
    const bool open = m_restoreDisclosure->isChecked();
    // With a limit of 20 and 45 items, an open group gets 20 rows and "Show more" stays visible;
    // with 15 items it gets 15 and the button goes. A closed group gets none.
    const qsizetype shown = open ? std::min(m_shownItems.size(), m_rowLimit) : 0;
    for (qsizetype i = 0; i < shown; ++i) {
        QWidget* row = makeRestoreRow(m_shownItems.at(i));
        m_restoreRowLayout->addWidget(row);
        // Makes the row visible at once instead of leaving it to the layout's later pass.
        row->show();
        m_restoreRows.append(row);
    }
    m_showMoreButton->setVisible(shown < m_shownItems.size() && open);
}

QWidget* CloudLibraryPane::makeRestoreRow(const CloudLibraryItem& item)
{
    auto* row = new QWidget(m_restoreGroup);
    const QString title = CloudPageText::itemTitle(item);
    row->setAccessibleName(title);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(16);
    layout->addWidget(makeSymbol(QStringLiteral("doc.text"), 16, secondary(), row), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto* titleLabel = new LineLimitedLabel(title, 2, row);
    titleLabel->setObjectName(QStringLiteral("itemTitle"));
    titleLabel->setFont(panelFont(body));
    setTextColor(titleLabel, primary());
    lines->addWidget(titleLabel);
    lines->addWidget(text(CloudPageText::dateText(item.recordedAt), caption, secondary(), QFont::Normal, row));
    layout->addLayout(lines, 1);
    auto* button = new MeetingActionButton(QStringLiteral("Restore"), QString(), false, row);
    // The item is captured by value, as m_shownItems is replaced at the next rebuild.
    connect(button, &QAbstractButton::clicked, this, [this, item] { m_cloud.restore(item); });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    m_restoreButtons.append(button);
    return row;
}

// Reads the controller's state afresh and sets the widgets from it, so it can run at any time
// after construction and as often as needed. It starts no cloud work itself.
void CloudLibraryPane::showState()
{
    const auto& session = m_cloud.session();
    const bool pending = m_cloud.loginPending();
    const bool busy = m_cloud.busy();
    const bool enabled = m_cloud.enabled();

    m_signInCard->setVisible(!session);
    m_addressField->setEnabled(!pending);
    m_emailField->setEnabled(!pending);
    m_sendButton->setText(pending ? QStringLiteral("Waiting for confirmation…") : QStringLiteral("Send sign-in link"));
    // Any text that is not empty will do here; the form of the email address is not checked.
    m_sendButton->setEnabled(!pending && !m_emailField->text().isEmpty());
    m_cancelButton->setVisible(pending);

    m_signedIn->setVisible(session.has_value());
    // Without a session the blocks are hidden and keep their old contents; the next session sets
    // them again before they matter.
    if (session) {
        m_accountEmail->setText(session->email);
        {
            // Without the blocker, setChecked would emit toggled, and its handler would send the
            // controller's own state back to it as a request and call showState again. The inner
            // scope lifts the block right after the change.
            const QSignalBlocker blocker(m_automaticBackup);
            m_automaticBackup->setChecked(enabled);
        }
        m_backupButton->setText(busy ? QStringLiteral("Working…") : QStringLiteral("Back up now"));
        // A backup needs automatic backup to be on as well as an idle controller; a refresh needs
        // only the latter.
        m_backupButton->setEnabled(enabled && !busy);
        m_refreshButton->setEnabled(!busy);
        setSymbol(m_statusIcon, busy ? busySymbol : idleSymbol, title2 + 3, secondary());
        m_statusLine->setText(busy ? QStringLiteral("Updating cloud library…")
                                   : CloudPageText::savedOnline(m_cloud.items().size()));
        m_automaticLine->setText(enabled ? QStringLiteral("Automatic backup is on")
                                         : QStringLiteral("Automatic backup is paused"));
        const auto& last = m_cloud.lastBackup();
        showText(m_lastBackupLine, last ? std::optional<QString>(QStringLiteral("Last successful backup: ")
                                                                 + CloudPageText::dateText(*last))
                                        : std::nullopt);
        m_issues->setVisible(!m_cloud.backupIssues().isEmpty());
        // Called for an empty list too, because that is when the view folds its "show all" state
        // back. The last argument allows a retry under the same condition as the backup button,
        // since both start the same pass.
        m_issues->setState(m_cloud.backupIssues(), m_cloud.items(), busy, enabled);
        // Shared with the controller's list until it changes, so this costs nothing then.
        if (m_cloud.items() != m_shownItems)
            rebuildRestoreRows();
        const auto& progress = m_cloud.restoreProgress();
        m_restoreProgressRow->setVisible(progress.has_value());
        if (progress) {
            // An unknown total shows as a busy bar.
            m_restoreProgressBar->setRange(0, progress->second);
            // The value comes after the range, because QProgressBar ignores a value outside its
            // range: with an old range of 0 to 5, a progress of 7 out of 20 would be lost if it
            // were set first.
            m_restoreProgressBar->setValue(progress->first);
        }
        m_noItemsLine->setVisible(m_cloud.items().isEmpty());
        for (MeetingActionButton* button : std::as_const(m_restoreButtons))
            button->setEnabled(!busy);
    }

    // Message and error lie outside the session test, so they also show beside the sign-in card,
    // for example when a sign-in fails.
    showText(m_messageLine, m_cloud.message());
    // Hides the whole row rather than the label, so the warning symbol goes with the text.
    m_errorRow->setVisible(m_cloud.error().has_value());
    m_errorLine->setText(m_cloud.error().value_or(QString()));
}

void CloudLibraryPane::commitAddress()
{
    // Does nothing when the text matches the stored address. This matters because several paths
    // can lead here for one edit: the end of editing, a sign-in request and the destructor.
    if (m_addressField && m_addressField->text() != m_cloud.serviceAddress())
        m_cloud.setServiceAddress(m_addressField->text());
}

void CloudLibraryPane::submitEmail()
{
    // The address goes first, so that the request uses the one on screen even if the field has not
    // yet reported the end of editing.
    commitAddress();
    m_cloud.requestSignIn(m_emailField->text());
}

} // namespace kestrelink
