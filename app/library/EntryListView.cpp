#include "app/library/EntryListView.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/LineLimitedLabel.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "core/library/EntryListModel.h"
#include "core/library/EntryRowRules.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

namespace kestrelink {

namespace {

using Role = EntryListModel::Role;

QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

QColor tintColor(EntryStatusMarkStyle::Tint tint)
{
    switch (tint) {
    case EntryStatusMarkStyle::Tint::orange:
        return DarkAppearance::orange();
    case EntryStatusMarkStyle::Tint::red:
        return DarkAppearance::red();
    case EntryStatusMarkStyle::Tint::cyan:
        return QColor(100, 210, 255);
    case EntryStatusMarkStyle::Tint::grey:
        return grey(0.68);
    }
    return grey(0.68);
}

bool isHeader(const QModelIndex& index)
{
    return index.data(Role::RowKindRole).toInt() == int(EntryListModel::RowKind::dayHeader);
}

} // namespace

EntryRowDelegate::EntryRowDelegate(QListView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_titleFont(panelFont(13, QFont::DemiBold))
    , m_subtitleFont(panelFont(11))
    , m_statusFont(panelFont(11, QFont::Medium))
    , m_headerFont(panelFont(11, QFont::Medium))
    , m_titleMetrics(m_titleFont)
    , m_subtitleLine(QFontMetrics(m_subtitleFont).height())
    , m_statusLine(QFontMetrics(m_statusFont).height())
    , m_headerLine(QFontMetrics(m_headerFont).height())
{
}

int EntryRowDelegate::contentWidth() const
{
    return qMax(40, m_view->viewport()->width() - 2 * rowPadding);
}

int EntryRowDelegate::titleHeight(const QModelIndex& index, int width) const
{
    const QString title = index.data(Role::TitleRole).toString();
    if (width != m_measuredWidth) {
        m_titleLines.clear();
        m_measuredWidth = width;
    }
    auto found = m_titleLines.constFind(title);
    if (found == m_titleLines.constEnd()) {
        // Most titles fit on one line, which one measure tells; only longer ones are laid out.
        const int lines = m_titleMetrics.horizontalAdvance(title) <= width ? 1 : int(wrappedLines(title, m_titleFont, width, 2).size());
        found = m_titleLines.insert(title, lines);
    }
    return *found * m_titleMetrics.height();
}

QSize EntryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int width = m_view->viewport()->width();
    const int spacing = index.row() > 0 ? itemSpacing : 0;
    if (isHeader(index)) {
        const int top = index.row() > 0 ? headerTopPadding : 0;
        return {width, spacing + top + m_headerLine + headerBottomPadding};
    }
    // The badge's room is kept whether or not it shows, so a backup pass never moves rows.
    const int titleWidth = contentWidth() - badgeSize - 8;
    const int height = rowPadding + titleHeight(index, titleWidth) + lineSpacing + m_subtitleLine
        + lineSpacing + qMax(m_statusLine, badgeSize) + rowPadding;
    return {width, spacing + height};
}

QRect EntryRowDelegate::frameRect(const QRect& itemRect, const QModelIndex& index) const
{
    return itemRect.adjusted(0, index.row() > 0 ? itemSpacing : 0, 0, 0);
}

QRect EntryRowDelegate::badgeRect(const QRect& itemRect, const QModelIndex& index) const
{
    const QRect frame = frameRect(itemRect, index);
    const int titleTop = frame.top() + rowPadding;
    return {frame.right() - rowPadding - badgeSize + 1, titleTop + (m_titleMetrics.height() - badgeSize) / 2, badgeSize,
            badgeSize};
}

void EntryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal dpr = m_view->devicePixelRatioF();

    if (isHeader(index)) {
        QRect text = option.rect.adjusted(0, index.row() > 0 ? itemSpacing + headerTopPadding : 0, 0, -headerBottomPadding);
        painter->setFont(m_headerFont);
        painter->setPen(DarkAppearance::secondaryText());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(m_headerFont).elidedText(index.data(Role::HeaderTextRole).toString(),
                                                                 Qt::ElideRight, text.width()));
        painter->restore();
        return;
    }

    const QRect frame = frameRect(option.rect, index);
    const bool selected = index.data(Role::SelectedRole).toBool();
    if (selected) {
        QPainterPath background;
        background.addRoundedRect(QRectF(frame), 7, 7);
        painter->fillPath(background, whiteAt(0.10));
        QPainterPath marker;
        marker.addRoundedRect(QRectF(frame.left(), frame.top() + 10, 3, frame.height() - 20), 2, 2);
        painter->fillPath(marker, whiteAt(0.80));
        if (m_view->hasFocus())
            FocusRing::paint(*painter, QRectF(frame), 7);
    }

    const int left = frame.left() + rowPadding;
    const int width = frame.width() - 2 * rowPadding;
    int y = frame.top() + rowPadding;

    // Title, at most two lines, with the backup mark at its right.
    const int titleWidth = width - badgeSize - 8;
    painter->setFont(m_titleFont);
    painter->setPen(Qt::white);
    const QString title = index.data(Role::TitleRole).toString();
    const QStringList lines = m_titleMetrics.horizontalAdvance(title) <= titleWidth
        ? QStringList{title}
        : wrappedLines(title, m_titleFont, titleWidth, 2);
    const int titleLine = m_titleMetrics.height();
    for (const QString& line : lines) {
        painter->drawText(QRect(left, y, titleWidth, titleLine), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += titleLine;
    }
    if (index.data(Role::BackedUpRole).toBool()) {
        painter->drawPixmap(badgeRect(option.rect, index).topLeft(),
                            SymbolIcon::pixmap(QStringLiteral("checkmark.icloud"), badgeSize, grey(0.65), dpr));
    }
    y += lineSpacing;

    // Subtitle, one line.
    painter->setFont(m_subtitleFont);
    painter->setPen(grey(0.68));
    const int subtitleLine = m_subtitleLine;
    painter->drawText(QRect(left, y, width, subtitleLine), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(m_subtitleFont).elidedText(index.data(Role::SubtitleRole).toString(), Qt::ElideRight, width));
    y += subtitleLine + lineSpacing;

    // Status: its mark and label, or the live recording time.
    const auto style = statusMarkStyle(EntryStatusMark(index.data(Role::StatusMarkRole).toInt()));
    const QColor color = tintColor(style.tint);
    const int statusLine = qMax(m_statusLine, badgeSize);
    painter->drawPixmap(QPoint(left, y + (statusLine - badgeSize) / 2), SymbolIcon::pixmap(style.symbol, badgeSize, color, dpr));
    painter->setFont(m_statusFont);
    painter->setPen(color);
    const int textLeft = left + badgeSize + 5;
    painter->drawText(QRect(textLeft, y, width - (textLeft - left), statusLine), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(m_statusFont).elidedText(index.data(Role::StatusTextRole).toString(), Qt::ElideRight,
                                                             width - (textLeft - left)));
    painter->restore();
}

bool EntryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && !isHeader(index) && index.data(Role::BackedUpRole).toBool()
        && badgeRect(option.rect, index).adjusted(-2, -2, 2, 2).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Backed up to your private cloud library"), view);
        return true;
    }
    QToolTip::hideText();
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

EntryListView::EntryListView(QWidget* parent) : QListView(parent), m_delegate(new EntryRowDelegate(this))
{
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A list is laid out in batches, so its first rows show before the last are measured
    // (but see `doItemsLayout`).
    setLayoutMode(QListView::Batched);
    setBatchSize(24);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    OverlayScrollbars::apply(this);
    m_focusPolicy = focusPolicy();
    takeFocusWhileListing();
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (const auto id = entryAt(index))
            Q_EMIT entryPressed(*id);
    });
}

void EntryListView::setModel(QAbstractItemModel* model)
{
    QListView::setModel(model);
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, &EntryListView::showSelectionToAccessibility);
    connect(model, &QAbstractItemModel::rowsInserted, this, &EntryListView::showSelectionToAccessibility);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &EntryListView::showSelectionToAccessibility);
    connect(model, &QAbstractItemModel::modelReset, this, &EntryListView::takeFocusWhileListing);
    connect(model, &QAbstractItemModel::layoutChanged, this, &EntryListView::takeFocusWhileListing);
    connect(model, &QAbstractItemModel::rowsInserted, this, &EntryListView::takeFocusWhileListing);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &EntryListView::takeFocusWhileListing);
    showSelectionToAccessibility();
    takeFocusWhileListing();
}

void EntryListView::takeFocusWhileListing()
{
    // An empty list draws nothing: a Tab stop there would hold the focus where nothing shows.
    const bool listing = model() && model()->rowCount() > 0;
    setFocusPolicy(listing ? m_focusPolicy : Qt::NoFocus);
}

std::optional<QUuid> EntryListView::entryAt(const QModelIndex& index) const
{
    if (!index.isValid() || isHeader(index))
        return std::nullopt;
    return index.data(Role::EntryIDRole).value<QUuid>();
}

QRect EntryListView::entryRect(const QUuid& id) const
{
    const auto* list = qobject_cast<const EntryListModel*>(model());
    const int row = list ? list->rowOfEntry(id) : -1;
    if (row < 0)
        return {};
    return m_delegate->frameRect(visualRect(model()->index(row, 0)), model()->index(row, 0));
}

void EntryListView::doItemsLayout()
{
    // A layout in batches starts with a short list, which would pull a scrolled list back to
    // the top: a list scrolled down is laid out again in one pass.
    setLayoutMode(verticalScrollBar()->value() > 0 || m_layOutWhole ? QListView::SinglePass : QListView::Batched);
    QListView::doItemsLayout();
}

void EntryListView::layOutThrough(int row)
{
    // A row the batches have not reached yet has no place, and a scroll to it would do
    // nothing: the rest of the list is laid out now.
    executeDelayedItemsLayout();
    if (visualRect(model()->index(row, 0)).isValid())
        return;
    m_layOutWhole = true;
    doItemsLayout();
    m_layOutWhole = false;
}

void EntryListView::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Mouse) {
        // The Menu key, as the desktop reports it: the menu of the selected entry.
        event->setAccepted(requestMenuForSelection());
        return;
    }
    if (const auto id = entryAt(indexAt(event->pos()))) {
        Q_EMIT entryMenuRequested(*id, event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}

void EntryListView::keyPressEvent(QKeyEvent* event)
{
    const int rows = model() ? model()->rowCount() : 0;
    const int selected = selectedRow();
    bool handled = false;
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Down:
            handled = selected < 0 ? pickEntryFrom(0, 1) : pickEntryFrom(selected + 1, 1);
            break;
        case Qt::Key_Up:
            handled = selected < 0 ? pickEntryFrom(0, 1) : pickEntryFrom(selected - 1, -1);
            break;
        case Qt::Key_Home:
            handled = pickEntryFrom(0, 1);
            break;
        case Qt::Key_End:
            handled = pickEntryFrom(rows - 1, -1);
            break;
        case Qt::Key_Menu:
            handled = requestMenuForSelection();
            break;
        case Qt::Key_Space:
            if (selected < 0)
                break;
            if (const auto id = entryAt(model()->index(selected, 0))) {
                Q_EMIT playbackToggleRequested(*id);
                handled = true;
            }
            break;
        default:
            break;
        }
    } else if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        handled = requestMenuForSelection();
    }
    // At either end of the list the key is used up all the same, so that focus stays here.
    if (handled || event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void EntryListView::focusInEvent(QFocusEvent* event)
{
    // The selected row is the current one again, where assistive tools hear the focus land;
    // without scrolling, so that a click lands on the row it was aimed at.
    if (const int row = selectedRow(); row >= 0 && selectionModel()) {
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    QListView::focusInEvent(event);
    // The selected row carries the keyboard's ring while the list has focus.
    if (const int row = selectedRow(); row >= 0)
        viewport()->update(visualRect(model()->index(row, 0)));
}

void EntryListView::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    // Assistive tools read the current row as focused: with the keyboard elsewhere, a current
    // row would be a second object that says it has the focus.
    if (selectionModel())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    if (const int row = selectedRow(); row >= 0)
        viewport()->update(visualRect(model()->index(row, 0)));
}

int EntryListView::selectedRow() const
{
    const auto* list = qobject_cast<const EntryListModel*>(model());
    return list && list->selection() ? list->rowOfEntry(*list->selection()) : -1;
}

bool EntryListView::pickEntryFrom(int from, int step)
{
    const int rows = model() ? model()->rowCount() : 0;
    for (int row = from; row >= 0 && row < rows; row += step) {
        const QModelIndex index = model()->index(row, 0);
        const auto id = entryAt(index);
        if (!id)
            continue;
        Q_EMIT entryPressed(*id);
        layOutThrough(row);
        // The day's header comes into view with its first entry.
        if (row > 0 && !entryAt(model()->index(row - 1, 0)))
            scrollTo(model()->index(row - 1, 0));
        // Also the focus that screen readers follow.
        if (selectionModel())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        scrollTo(index);
        return true;
    }
    return false;
}

bool EntryListView::requestMenuForSelection()
{
    const int row = selectedRow();
    if (row < 0)
        return false;
    const QModelIndex index = model()->index(row, 0);
    scrollTo(index);
    const QRect frame = m_delegate->frameRect(visualRect(index), index);
    const QPoint at(frame.left() + EntryRowDelegate::rowPadding, frame.center().y());
    Q_EMIT entryMenuRequested(*entryAt(index), viewport()->mapToGlobal(at));
    return true;
}

void EntryListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (roles.contains(Role::SelectedRole))
        showSelectionToAccessibility();
    // A new title may take another number of lines; marks never change a row's height.
    if (roles.isEmpty() || roles.contains(Role::TitleRole))
        scheduleDelayedItemsLayout();
}

void EntryListView::showSelectionToAccessibility()
{
    const auto* list = qobject_cast<const EntryListModel*>(model());
    if (!list || !selectionModel())
        return;
    const int row = list->selection() ? list->rowOfEntry(*list->selection()) : -1;
    if (row >= 0)
        selectionModel()->select(list->index(row), QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
    // With the keyboard here, the current row (where assistive tools hear the focus) is the
    // selected one: a removal leaves it where the removed rows were, on a day's header maybe.
    if (hasFocus() && selectionModel()->currentIndex().row() != row) {
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(row >= 0 ? list->index(row) : QModelIndex(), QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
}

} // namespace kestrelink
