/*
 * Draws a quick action as a card and turns mouse input into edit, delete, drag and drop callbacks.
 * `refresh` copies the action into the labels, while the icon chip and the dot ask the row for its
 * action and hover state each time they paint, so a change of either has to end in `refresh`. A
 * left press only notes its position; a move far enough from it starts a drag that carries the
 * action's id as text, and the row it lands on hands that text to its own `onDrop`. A callback may
 * change the list the row is in, so callbacks are copied before they run and the row is left alone
 * afterwards.
 */
#include "app/settings/ActionRowView.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/LineLimitedLabel.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/common/UuidText.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kestrelink {

namespace {

constexpr int iconSide = 34;
constexpr int iconSymbolSize = 15;
constexpr qreal cardRadius = 10;

// The comparison is exact: "default" in lower case counts as a tint and is drawn with its own
// values.
bool isNeutral(const ButtonColor& color)
{
    return color.name == QLatin1String("Default");
}

QColor colorOf(const ButtonColor& color, double opacity = 1.0)
{
    return QColor::fromRgbF(float(qBound(0.0, color.redF(), 1.0)), float(qBound(0.0, color.greenF(), 1.0)),
                            float(qBound(0.0, color.blueF(), 1.0)), float(opacity));
}

// The icon chip: the action's symbol on a rounded square that grows a little under the pointer.
class RowIconChip : public QWidget {
public:
    explicit RowIconChip(ActionRowView* row)
        : QWidget(row)
        , m_row(row)
    {
        // One pixel to spare on each side for the growth: at 1.02 the 34 px square is 34.68 px
        // wide, which fits in 36.
        setFixedSize(iconSide + 2, iconSide + 2);
        // Presses, double clicks and drags that begin on the chip go to the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ActionRowView::Look look = ActionRowView::look(m_row->action().buttonColor, m_row->isHovering());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        const qreal scale = m_row->isHovering() ? 1.02 : 1.0;
        // Moving the centre to the origin, scaling and moving back makes the chip grow evenly to
        // all sides; scaling alone would push it right and down.
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        // In the 36 px widget the centre is at 18, so the square runs from 1 to 35 and the 15 px
        // symbol starts at 10.5, before scaling.
        const QRectF square(centre.x() - iconSide / 2.0, centre.y() - iconSide / 2.0, iconSide, iconSide);
        QPainterPath shape;
        shape.addRoundedRect(square, 9, 9);
        painter.fillPath(shape, look.iconBackground);
        painter.drawPixmap(QPointF(centre.x() - iconSymbolSize / 2.0, centre.y() - iconSymbolSize / 2.0),
                           SymbolIcon::pixmap(m_row->action().icon, iconSymbolSize, look.iconSymbol,
                                              devicePixelRatioF()));
    }

private:
    ActionRowView* m_row;
};

// The colour dot of a tinted action.
class ColorDot : public QWidget {
public:
    explicit ColorDot(ActionRowView* row)
        : QWidget(row)
        , m_row(row)
    {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The neutral colour has no dot. `refresh` hides the widget then as well, but the value
        // has to be tested before it is used.
        const auto dot = ActionRowView::look(m_row->action().buttonColor, m_row->isHovering()).dot;
        if (!dot)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(1, 1, 12, 12);
        painter.setBrush(*dot);
        painter.setPen(QPen(whiteAt(0.25), 1));
        // The 1 px outline is centred on the path, so the path is drawn half a pixel inside the
        // circle: it runs from 1.5 to 12.5 and the outline reaches from 1 to 13.
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    ActionRowView* m_row;
};

} // namespace

ActionRowView::Look ActionRowView::look(const ButtonColor& color, bool hovering)
{
    if (isNeutral(color))
        return {whiteAt(hovering ? 0.12 : 0.08), DarkAppearance::secondaryText(), std::nullopt};
    return {colorOf(color, hovering ? 0.22 : 0.15), colorOf(color), colorOf(color, hovering ? 1.0 : 0.9)};
}

ActionRowView::ActionRowView(const QuickAction& action, QWidget* parent)
    : QWidget(parent)
    , m_action(action)
{
    setAttribute(Qt::WA_Hover);
    setAcceptDrops(true);
    // Rows keep their natural height when the list has room left over.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(14);

    m_handle = new QLabel(this);
    m_handle->setFixedWidth(18);
    m_handle->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_handle);

    m_iconChip = new RowIconChip(this);
    layout->addWidget(m_iconChip);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    m_name = new QLabel(this);
    m_name->setFont(panelFont(13, QFont::DemiBold));
    // A name is shown as written; by default a label would render one such as "<b>Tidy</b>" as
    // markup.
    m_name->setTextFormat(Qt::PlainText);
    m_prompt = new LineLimitedLabel(QString(), 2, this);
    m_prompt->setFont(panelFont(11));
    setTextColor(m_prompt, DarkAppearance::secondaryText());
    texts->addWidget(m_name);
    texts->addWidget(m_prompt);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);

    m_edit = new QPushButton(QStringLiteral("Edit"), this);
    m_edit->setFont(panelFont(12));
    m_edit->setAutoDefault(false);
    // Runs a copy, because the callback may replace `onEdit` or remove the row while it is still
    // running.
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (auto edit = onEdit)
            edit();
    });
    layout->addWidget(m_edit);

    m_dot = new ColorDot(this);
    // A row without a colour keeps the dot's place, so every row's Edit button lines up.
    QSizePolicy dotPolicy = m_dot->sizePolicy();
    dotPolicy.setRetainSizeWhenHidden(true);
    m_dot->setSizePolicy(dotPolicy);
    layout->addWidget(m_dot);

    refresh();
}

void ActionRowView::setAction(const QuickAction& action)
{
    if (action == m_action)
        return;
    m_action = action;
    refresh();
}

void ActionRowView::refresh()
{
    m_name->setText(m_action.name);
    m_prompt->setText(m_action.prompt);
    m_edit->setAccessibleName(QStringLiteral("Edit ") + m_action.name);
    // The hover argument has no effect here, as it changes the dot's strength and not its
    // presence.
    m_dot->setVisible(look(m_action.buttonColor, false).dot.has_value());
    setAccessibleName(m_action.name);
    // The handle's opacity is 0.275 at rest and about 0.47 under the pointer. It is a finished
    // pixmap, so a hover change has to make it again.
    m_handle->setPixmap(SymbolIcon::pixmap(QStringLiteral("line.3.horizontal"), 12,
                                           whiteAt(0.55 * (m_hovering ? 0.85 : 0.5)), devicePixelRatioF()));
    // The chip and the dot keep no copy of the action, so a repaint is all they need.
    m_iconChip->update();
    m_dot->update();
    update();
}

void ActionRowView::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    refresh();
}

void ActionRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card grows by half a percent under the pointer.
    QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_hovering) {
        // A quarter of a percent on each side: a card 400 px wide gains 1 px on the left and 1 px
        // on the right.
        const qreal dx = card.width() * 0.0025;
        const qreal dy = card.height() * 0.0025;
        card.adjust(-dx, -dy, dx, dy);
    }
    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);
    painter.fillPath(shape, whiteAt(m_hovering ? 0.065 : 0.035));
    painter.strokePath(shape, QPen(whiteAt(m_hovering ? 0.12 : 0.06), 1));
}

void ActionRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void ActionRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ActionRowView::mousePressEvent(QMouseEvent* event)
{
    // Taken, so that the moves of a drag come here.
    if (event->button() == Qt::LeftButton)
        m_pressPosition = event->position().toPoint();
    event->accept();
}

void ActionRowView::mouseMoveEvent(QMouseEvent* event)
{
    // The row does not handle the release of the button, so a press that ended without a drag is
    // forgotten here, at the first move without the left button.
    if (!m_pressPosition || !(event->buttons() & Qt::LeftButton)) {
        m_pressPosition.reset();
        return;
    }
    // The distance is the sum of both axes. With a drag distance of 10, a move by 6 and 3 still
    // waits and one by 6 and 4 starts the drag.
    if ((event->position().toPoint() - *m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared first, as the row may be gone when `startDrag` returns.
    m_pressPosition.reset();
    startDrag();
}

void ActionRowView::startDrag()
{
    // The drag takes over the mime data, and Qt deletes the drag object itself once it is done.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(uuidText(m_action.id));
    drag->setMimeData(data);
    drag->setPixmap(grab());
    // Keeps the picture of the row under the pointer at the point where it was taken.
    drag->setHotSpot(mapFromGlobal(QCursor::pos()));
    // Nothing of this row is touched afterwards: the drop may change the list under it.
    drag->exec(Qt::MoveAction);
}

void ActionRowView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press of the double click left its position behind; without this, a small move
    // with the button still down would start a drag.
    m_pressPosition.reset();
    if (event->button() != Qt::LeftButton)
        return;
    if (auto edit = onEdit)
        edit();
}

QMenu* ActionRowView::makeContextMenu()
{
    auto* menu = new QMenu;
    DarkAppearance::apply(menu);
    QAction* edit = menu->addAction(QIcon(SymbolIcon::pixmap(QStringLiteral("pencil"), 14, whiteAt(0.85),
                                                             devicePixelRatioF())),
                                    QStringLiteral("Edit"));
    menu->addSeparator();
    // Red marks the destructive command.
    QAction* remove = menu->addAction(QIcon(SymbolIcon::pixmap(QStringLiteral("trash"), 14, QColor(255, 69, 58),
                                                               devicePixelRatioF())),
                                      QStringLiteral("Delete"));
    // The menu may outlive the row: the callbacks are copied, not read from the row later.
    connect(edit, &QAction::triggered, menu, [callback = onEdit] {
        if (callback)
            callback();
    });
    connect(remove, &QAction::triggered, menu, [callback = onDelete] {
        if (callback)
            callback();
    });
    return menu;
}

void ActionRowView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // The menu has no parent, so a row removed by "Delete" does not take the menu along while
    // `exec` is still running; the pointer frees it afterwards.
    const std::unique_ptr<QMenu> menu(makeContextMenu());
    menu->exec(event->globalPos());
}

namespace {

// The whole text is one item, even if it has several lines. No data or no text gives an empty
// list.
QStringList droppedItems(const QMimeData* data)
{
    if (!data || !data->hasText())
        return {};
    return {data->text()};
}

} // namespace

void ActionRowView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only text can be an action's id; the row draws no highlight either way.
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

// Has to apply the same test as `dragEnterEvent`, or the answer would change while the drag
// crosses the row.
void ActionRowView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

// Copied because a successful drop may reorder the list and remove this row; after the call only
// the event is used. Without a callback, or when it returns false, the event is ignored and the
// drag's source learns that nothing was taken.
void ActionRowView::dropEvent(QDropEvent* event)
{
    const auto drop = onDrop;
    if (drop && drop(droppedItems(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace kestrelink
