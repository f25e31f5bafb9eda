/*
 * Draws the icon chooser: a switch between two collections above a grid with one tile per style of
 * the collection shown. A tile does not select itself; its click goes to the controller's apply(),
 * whose styleChanged signal comes back to the picker, which marks the matching tile and rewrites
 * the label. The tiles are deleted and made anew when the collection is chosen, along with the
 * helper for their arrow keys. The number of columns follows the grid's width and is worked out
 * again on a resize.
 */
#include "app/shell/AppIconPicker.h"

#include "app/shell/AppIconController.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/FocusRing.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

// Leaves 46 for the name under the 64 image and the 8 gap, which is two lines of up to 23 each.
constexpr int tileHeight = 118;
constexpr int minimumTileWidth = 120;
constexpr int spacing = 12;

QColor accentColor(const QWidget& widget)
{
    return widget.palette().color(QPalette::Highlight);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

} // namespace

AppIconTile::AppIconTile(AppIconStyle style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(appIconDisplayName(style) + QStringLiteral(" app icon"));
    // One icon of several: checked while it is the current one, which the controller says.
    setAccessibleRole(*this, QAccessible::RadioButton);
    setCheckable(true);
    setCurrent(false);
}

// Replaces the default toggle of a checkable button, which would uncheck the current tile on a
// click while m_current stayed true.
void AppIconTile::nextCheckState()
{
    // A click asks the controller; the tile follows what it says.
}

// Keeps three things in step: m_current, which the painting reads, and the checked state and
// description, which assistive tools read. Change them only through here.
void AppIconTile::setCurrent(bool current)
{
    m_current = current;
    setChecked(current);
    setAccessibleDescription(current ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
    update();
}

QSize AppIconTile::sizeHint() const
{
    return QSize(minimumTileWidth, tileHeight);
}

QSize AppIconTile::minimumSizeHint() const
{
    return QSize(minimumTileWidth, tileHeight);
}

void AppIconTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the middle of the 1-wide outline on pixel centres, so it stays
    // sharp and inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 12, 12);
    const QColor accent = accentColor(*this);
    painter.fillPath(shape, m_current ? withAlpha(accent, 0.14) : withAlpha(Qt::white, 0.035));
    QPen stroke(m_current ? accent : withAlpha(Qt::white, 0.1));
    stroke.setWidthF(1.0);
    painter.strokePath(shape, stroke);

    // The name is measured in the font it is drawn in, and wraps to a second line before it
    // would be cut.
    QFont nameFont = font();
    nameFont.setWeight(QFont::Medium);
    const QFontMetrics metrics(nameFont);
    const QString name = appIconDisplayName(m_style);
    const int markSize = m_current ? metrics.height() : 0;
    // Takes off 8 of margin on each side and, on the current tile, the mark and its gap of 5. At
    // width 120 with a font height of 16 that leaves 120 - 16 - 21 = 83 for the name, or 104
    // without the mark.
    const int room = width() - 16 - (m_current ? markSize + 5 : 0);
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, room, 4 * metrics.height()), Qt::AlignCenter | Qt::TextWordWrap, name);
    const int textWidth = std::min(wrapped.width(), room);
    const int textHeight = std::min(wrapped.height(), 2 * metrics.height());
    const int rowWidth = textWidth + (m_current ? markSize + 5 : 0);
    const int contentHeight = 64 + 8 + textHeight;
    // Centres image, gap and name as one block. In a tile 118 high with one line of 16 the content
    // is 88, so the image starts at 15 and the name at 15 + 72 = 87.
    const int top = (height() - contentHeight) / 2;

    const QIcon preview = AppIconController::previewFor(m_style);
    preview.paint(&painter, QRect((width() - 64) / 2, top, 64, 64));

    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::WindowText));
    const int rowLeft = (width() - rowWidth) / 2;
    const QRect textRect(rowLeft, top + 72, textWidth, textHeight);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, name);
    if (m_current) {
        const QRectF mark(textRect.right() + 5, textRect.center().y() - markSize / 2.0, markSize, markSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        QPen check(palette().color(QPalette::HighlightedText));
        check.setWidthF(1.6);
        check.setCapStyle(Qt::RoundCap);
        painter.setPen(check);
        const double s = mark.width();
        // The points are fractions of the mark's side, so the tick grows with the font. The accent
        // brush is still set and fills the path too, but in the disc's own colour, so only the
        // stroke shows.
        QPainterPath tick(QPointF(mark.left() + s * 0.3, mark.top() + s * 0.52));
        tick.lineTo(mark.left() + s * 0.45, mark.top() + s * 0.67);
        tick.lineTo(mark.left() + s * 0.72, mark.top() + s * 0.36);
        painter.drawPath(tick);
    }
    // Inside the current tile's outline, whose accent would hide a ring drawn over it.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 10);
}

QString AppIconPicker::captionText()
{
    return QStringLiteral("Choose the icon shown in Kestrelink's windows and the task bar. "
                          "The launcher uses the ivory icon.");
}

AppIconPicker::AppIconPicker(AppIconController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);

    // One collection of two is shown: to assistive tools a group of two radio buttons, named
    // as the line reads.
    m_collection = new QWidget(this);
    setAccessibleRole(*m_collection, QAccessible::Grouping);
    m_collection->setAccessibleName(QStringLiteral("Collection"));
    auto* collection = new QHBoxLayout(m_collection);
    collection->setContentsMargins(0, 0, 0, 0);
    collection->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("Collection"), m_collection);
    collection->addWidget(label);
    collection->addSpacing(8);
    m_original = new QPushButton(QStringLiteral("Original · 5"), m_collection);
    m_keyboard = new QPushButton(QStringLiteral("Keyboard collection · 20"), m_collection);
    // A button group is exclusive by default, so checking one button unchecks the other and the
    // code here never has to uncheck one.
    auto* group = new QButtonGroup(this);
    for (QPushButton* button : {m_original, m_keyboard}) {
        button->setCheckable(true);
        setAccessibleRole(*button, QAccessible::RadioButton);
        group->addButton(button);
        collection->addWidget(button);
    }
    collection->addStretch(1);
    layout->addWidget(m_collection);
    // Each choice is one Tab stop whose arrows choose: the collections here, the tiles below.
    new ExclusiveChoiceKeys({m_original, m_keyboard}, this);
    connect(m_original, &QPushButton::clicked, this, [this] { setShowMechanical(false); });
    connect(m_keyboard, &QPushButton::clicked, this, [this] { setShowMechanical(true); });

    m_current = new QLabel(this);
    m_current->setFont(captionFont(font()));
    m_current->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_current);

    m_grid = new QWidget(this);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setHorizontalSpacing(spacing);
    m_gridLayout->setVerticalSpacing(spacing);
    layout->addWidget(m_grid);

    auto* caption = new QLabel(captionText(), this);
    caption->setFont(captionFont(font()));
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setWordWrap(true);
    layout->addWidget(caption);

    connect(&m_controller, &AppIconController::styleChanged, this, &AppIconPicker::styleChanged);
    // Opens on the collection that holds the current icon, so the line above names a tile shown.
    m_showMechanical = isMechanicalAppIconStyle(m_controller.style());
    (m_showMechanical ? m_keyboard : m_original)->setChecked(true);
    // Needs the grid and both buttons made above. It marks the tiles but leaves the label alone,
    // which is why styleChanged() is called once by hand afterwards.
    rebuildTiles();
    styleChanged(m_controller.style());
}

// Checking a button from code emits no clicked signal, so this does not call itself through the
// connections made in the constructor.
void AppIconPicker::setShowMechanical(bool show)
{
    m_showMechanical = show;
    (show ? m_keyboard : m_original)->setChecked(true);
    rebuildTiles();
}

// When the current style belongs to the collection not shown, no tile is marked and only the label
// names it.
void AppIconPicker::styleChanged(AppIconStyle style)
{
    m_current->setText(QStringLiteral("Current icon: ") + appIconDisplayName(style));
    for (AppIconTile* tile : m_tiles)
        tile->setCurrent(tile->style() == style);
}

// Runs on construction and when a collection is chosen, not when a style is applied, so a tile is
// not deleted in the middle of its own click.
void AppIconPicker::rebuildTiles()
{
    qDeleteAll(m_tiles);
    m_tiles.clear();
    for (AppIconStyle style : allCases<AppIconStyle>()) {
        if (isMechanicalAppIconStyle(style) != m_showMechanical)
            continue;
        auto* tile = new AppIconTile(style, m_grid);
        tile->setCurrent(style == m_controller.style());
        connect(tile, &AppIconTile::clicked, this, [this, style] { m_controller.apply(style); });
        m_tiles.append(tile);
    }
    // The old helper was built from the tiles just deleted, so it is replaced with them. On the
    // first call the pointer is null and delete does nothing.
    delete m_tileKeys;
    m_tileKeys = new ExclusiveChoiceKeys(QList<QAbstractButton*>(m_tiles.begin(), m_tiles.end()), this);
    // No real column count is 0, so layOutTiles() cannot return early and the new tiles are placed
    // even if the width has not changed.
    m_columns = 0;
    layOutTiles();
}

void AppIconPicker::layOutTiles()
{
    const int available = std::max(m_grid->width(), minimumTileWidth);
    // n columns need n tiles and n - 1 gaps, so one gap is added to the width before dividing by
    // tile plus gap. At width 400 that is 412 / 132 = 3, since three columns take 384 and four
    // would take 516.
    const int columns = std::max(1, (available + spacing) / (minimumTileWidth + spacing));
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Taking a tile out of the layout does not delete it; it is put back below at its new row and
    // column.
    for (AppIconTile* tile : m_tiles)
        m_gridLayout->removeWidget(tile);
    for (int i = 0; i < m_tiles.size(); ++i) {
        m_gridLayout->addWidget(m_tiles[i], i / columns, i % columns);
        m_tiles[i]->show();
    }
    for (int c = 0; c < columns; ++c)
        m_gridLayout->setColumnStretch(c, 1);
}

void AppIconPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutTiles();
}

} // namespace kestrelink
