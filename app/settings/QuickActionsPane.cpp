/*
 * Builds the page of quick actions and keeps it in step with its model: a header with the count, a
 * stack showing either the scrolling rows or the empty state, and a footer. Buttons and row
 * callbacks change nothing themselves but call the model, whose two signals drive the page:
 * actionsChanged leads to refreshRows, which matches row widgets to actions by id, and
 * editorChanged opens or drops the editor sheet to suit the model's session. Both can arrive while
 * a row or the sheet is still handling an event, so widgets that are no longer needed are hidden
 * at once and deleted later.
 */
#include "app/settings/QuickActionsPane.h"

#include "app/settings/ActionRowView.h"
#include "app/settings/QuickActionEditorView.h"
#include "app/ui/SettingsForm.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/DarkControlsStyle.h"
#include "app/ui/FocusRing.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "core/settings/QuickActionsPaneModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

QColor accentAt(double opacity)
{
    QColor color = appAccentColor();
    color.setAlphaF(float(opacity));
    return color;
}

// A small button with a symbol before its title, drawn as the dark pages' other buttons are:
// a faint capsule that brightens under the pointer, with an outline that shows the focus.
class ProminentButton : public QAbstractButton {
public:
    ProminentButton(const QString& title, const QString& symbol, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setText(title);
        setAccessibleName(title);
        setFont(panelFont(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Makes Qt repaint the button when the pointer enters or leaves; without it the hover fill
        // chosen in paintEvent could stay out of date.
        setAttribute(Qt::WA_Hover);
        FocusRing::showOn(*this, DarkControlsStyle::buttonRadius);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Left margin, symbol, gap, title, right margin: a title 70 wide gives 10 + 11 + 5 + 70 +
        // 10 = 106. paintEvent uses the same 10 and 5 for its positions, so the two must change
        // together.
        return {10 + symbolSize + 5 + metrics.horizontalAdvance(text()) + 10, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by half a pixel so that the outline, 1 wide and centred on the path, lies inside
        // the widget instead of being cut at its edges.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DarkControlsStyle::buttonRadius,
                             DarkControlsStyle::buttonRadius);
        painter.fillPath(shape, DarkControlsStyle::buttonFill(isEnabled(), underMouse(), isDown()));
        painter.setPen(QPen(DarkControlsStyle::buttonBorder(hasFocus() && isEnabled()), 1));
        painter.drawPath(shape);
        const QColor label = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        // Centred vertically: in a button 24 high the symbol starts at (24 - 11) / 2.0 = 6.5. The
        // pixmap is requested for the screen's pixel ratio, to stay sharp on scaled displays.
        painter.drawPixmap(QPointF(10, (height() - symbolSize) / 2.0),
                           SymbolIcon::pixmap(m_symbol, symbolSize, label, devicePixelRatioF()));
        painter.setPen(label);
        painter.drawText(QRectF(10 + symbolSize + 5, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int symbolSize = 11;
    QString m_symbol;
};

// The count next to the title, in a faint capsule.
class CountBadge : public QLabel {
public:
    CountBadge()
    {
        setFont(panelFont(11, QFont::Medium));
        SettingsStyle::setTextColor(this, SettingsStyle::secondaryText());
        setContentsMargins(8, 2, 8, 2);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(whiteAt(0.08));
        // Half the height rounds the ends fully: a badge 18 high gets a radius of 9.
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // The base class opens its own painter on this widget, and only one may be active at a
        // time, so this one ends first. The text is then drawn over the capsule.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// The label has no parent yet: the caller must put it in a layout or give it one. Plain text
// format keeps Qt from reading markup into the text.
QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& color)
{
    auto* result = new QLabel(text);
    result->setFont(panelFont(size, weight));
    result->setTextFormat(Qt::PlainText);
    SettingsStyle::setTextColor(result, color);
    return result;
}

} // namespace

// `services.settings` must be set, as the model is built from it. The three make functions create
// the badge, the stack and the row layout that refreshRows writes to, so the first refresh comes
// after them.
QuickActionsPane::QuickActionsPane(const SettingsPageServices& services, Title title, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_model(new QuickActionsPaneModel(*services.settings, this))
{
    setPalette(DarkAppearance::palette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader(title));
    layout->addWidget(makeBody(), 1);
    layout->addWidget(SettingsStyle::divider());
    layout->addWidget(makeFooter());

    connect(m_model, &QuickActionsPaneModel::actionsChanged, this, &QuickActionsPane::refreshRows);
    connect(m_model, &QuickActionsPaneModel::editorChanged, this, &QuickActionsPane::editorChanged);
    refreshRows();
}

// The pointer to the sheet is a QPointer: if the window has already destroyed the sheet it reads
// null, and deleting null does nothing.
QuickActionsPane::~QuickActionsPane()
{
    // The sheet belongs to the window, not to the page; it goes with the page.
    delete m_editorView.data();
}

QWidget* QuickActionsPane::makeHeader(Title title)
{
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(20, 16, 20, 10);
    column->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    m_title = label(QStringLiteral("Quick Actions"), 15, QFont::DemiBold, whiteAt(0.92));
    m_badge = new CountBadge;
    QLabel* description = label(QStringLiteral("These buttons appear as shortcuts in the assistant popup. Drag to "
                                               "reorder, or click Edit to change an action."),
                                11, QFont::Normal, SettingsStyle::secondaryText());
    description->setWordWrap(true);
    if (title == Title::own) {
        titleRow->addWidget(m_title);
        titleRow->addStretch(1);
        titleRow->addWidget(m_badge);
        column->addLayout(titleRow);
        column->addWidget(description);
    } else {
        // Under the settings' own page title a second one would only repeat it: the count
        // goes beside the description rather than alone on a row of its own.
        m_title->hide();
        // No layout takes the title in this case, so the header becomes its owner; it is destroyed
        // with the page, and titleLabel() stays valid.
        m_title->setParent(header);
        titleRow->addWidget(description, 1);
        titleRow->addWidget(m_badge, 0, Qt::AlignTop);
        column->addLayout(titleRow);
    }
    return header;
}

QWidget* QuickActionsPane::makeBody()
{
    m_body = new QStackedWidget;

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its controls take the focus; the area only scrolls, and as a stop it would show nothing.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    OverlayScrollbars::apply(m_scroll);
    auto* rows = new QWidget;
    m_rowLayout = new QVBoxLayout(rows);
    m_rowLayout->setContentsMargins(16, 3, 16, 3);
    m_rowLayout->setSpacing(6);
    // Rows are inserted before this stretch, which keeps them at the top when they don't fill the
    // area. It remains the last item and has no widget, so rows() passes over it.
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(rows);
    // The page draws no background of its own: it lies on whatever surface hosts it.
    m_scroll->setAutoFillBackground(false);
    // Must follow setWidget, which turns the background filling of its widget on.
    rows->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);

    m_empty = new QWidget;
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(30, 30, 30, 30);
    empty->setSpacing(12);
    empty->addStretch(1);
    QLabel* bolt = SettingsStyle::symbol(QStringLiteral("bolt.circle"), 42, accentAt(0.7));
    empty->addWidget(bolt, 0, Qt::AlignHCenter);
    empty->addWidget(label(QStringLiteral("No quick actions yet"), 14, QFont::Medium, whiteAt(0.92)), 0,
                     Qt::AlignHCenter);
    QLabel* hint = label(QStringLiteral("Add buttons that appear as shortcuts in the assistant popup."), 12,
                         QFont::Normal, SettingsStyle::secondaryText());
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    // Its lines are at most 260 wide; the text is longer than one such line.
    hint->setFixedWidth(260);
    // The height of a wrapped label depends on its width; reserving what 260 needs keeps the
    // layout from cutting off lines.
    hint->setMinimumHeight(hint->heightForWidth(260));
    empty->addWidget(hint, 0, Qt::AlignHCenter);
    empty->addSpacing(4);
    m_addFirst = new ProminentButton(QStringLiteral("Add your first action"), QStringLiteral("plus"));
    connect(m_addFirst, &QAbstractButton::clicked, m_model, &QuickActionsPaneModel::beginNewAction);
    empty->addWidget(m_addFirst, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_body->addWidget(m_empty);
    return m_body;
}

QWidget* QuickActionsPane::makeFooter()
{
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    m_reset = new QPushButton(QStringLiteral("Reset to Defaults"));
    m_reset->setFlat(true);
    m_reset->setFont(panelFont(11));
    // Inside a dialog a push button would otherwise become a candidate for Return, and a stray key
    // press could reset the list.
    m_reset->setAutoDefault(false);
    m_reset->setCursor(Qt::PointingHandCursor);
    QPalette palette = m_reset->palette();
    palette.setColor(QPalette::ButtonText, SettingsStyle::secondaryText());
    m_reset->setPalette(palette);
    connect(m_reset, &QPushButton::clicked, m_model, &QuickActionsPaneModel::resetToDefaults);
    row->addWidget(m_reset);
    row->addStretch(1);
    m_add = new ProminentButton(QStringLiteral("Add Action"), QStringLiteral("plus"));
    connect(m_add, &QAbstractButton::clicked, m_model, &QuickActionsPaneModel::beginNewAction);
    row->addWidget(m_add);
    return footer;
}

QuickActionEditorView* QuickActionsPane::editorView() const
{
    return m_editorView;
}

// Read from the layout because the hash of rows has no order. Rows waiting for deletion have
// already left the layout and don't appear.
QList<ActionRowView*> QuickActionsPane::rows() const
{
    QList<ActionRowView*> result;
    for (int i = 0; i < m_rowLayout->count(); ++i) {
        if (auto* row = qobject_cast<ActionRowView*>(m_rowLayout->itemAt(i)->widget()))
            result.append(row);
    }
    return result;
}

// Takes each listed action's row out of m_rows, so what remains there afterwards belongs to
// actions that are gone. With rows A, B, C and the new list C, A: C moves to position 0, A to 1,
// and B is left over and removed.
void QuickActionsPane::refreshRows()
{
    const QList<QuickAction> actions = m_model->actions();
    m_badge->setText(QString::number(actions.size()));
    m_badge->setAccessibleName(QStringLiteral("%1 quick actions").arg(actions.size()));
    m_body->setCurrentWidget(actions.isEmpty() ? m_empty : static_cast<QWidget*>(m_scroll));

    // Rows are kept by id and only moved: a drop or a menu command may be running inside
    // one of them right now. Rows of actions that left go later, for the same reason.
    QHash<QUuid, ActionRowView*> kept;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QuickAction& action = actions[i];
        if (kept.contains(action.id))
            continue; // a second entry with the same id shows once
        ActionRowView* row = m_rows.take(action.id);
        if (!row) {
            row = new ActionRowView(action);
            const QUuid id = action.id;
            // The edit and delete callbacks ask the row for its action when they run, so they pass
            // on what the latest setAction stored, not the action the row was created with. The
            // drop needs only the id, which stays the same for a kept row.
            row->onEdit = [this, row] { m_model->beginEditing(row->action()); };
            row->onDelete = [this, row] { m_model->deleteAction(row->action()); };
            row->onDrop = [this, id](const QStringList& items) { return m_model->moveAction(items, id); };
        } else {
            m_rowLayout->removeWidget(row);
        }
        row->setAction(action);
        // The position counts rows placed, not list entries, as skipped duplicates take no place:
        // with ids X, X, Y the last has index 2 but goes to position 1.
        m_rowLayout->insertWidget(int(kept.size()), row);
        kept.insert(action.id, row);
    }
    for (ActionRowView* gone : std::as_const(m_rows)) {
        m_rowLayout->removeWidget(gone);
        // Deletion waits for the event loop, and a widget outside the layout would stay visible
        // where it was until then.
        gone->hide();
        gone->deleteLater();
    }
    m_rows = kept;
}

// An open sheet is always dropped first, so a new session replaces it and at most one is current.
void QuickActionsPane::editorChanged()
{
    if (m_editorView) {
        // Later: the sheet may be in the middle of the click that closed it.
        m_editorView->hide();
        m_editorView->deleteLater();
        // Cleared by hand because the QPointer would turn null only once the deletion has run, and
        // editorView() would return the closing sheet until then.
        m_editorView = nullptr;
    }
    const auto& session = m_model->editor();
    if (!session)
        return;
    // `ai` is dereferenced here for the first time, so it must be set before an editor opens.
    auto* editor = new QuickActionEditorView(session->action, *m_services.ai, *m_services.settings,
                                             m_services.quickActionTest, window());
    // Neither callback closes the sheet itself; it goes when the model signals editorChanged.
    editor->onSave = [this](const QuickAction& action) { m_model->saveFromEditor(action); };
    editor->onCancel = [this] { m_model->closeEditor(); };
    m_editorView = editor;
    // Returns at once, without a nested event loop; the outcome arrives through the two callbacks.
    editor->show();
}

} // namespace kestrelink
