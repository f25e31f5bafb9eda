/*
 * Builds settings pages as a scrolling column of sections, where a section is an optional header,
 * a painted box of rows and a footer. Sections enter the column at one insertion point before a
 * trailing stretch, and are found again by walking that same layout, so there is no separate list
 * to keep in step. Rows are children of the box, whose paint handler reads their positions and
 * visibility to place the separators. The style helpers at the end build the labels, links and row
 * containers that sections and pages share.
 */
#include "app/ui/SettingsForm.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/WorkingControlFocus.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int rowHorizontalInset = 12;
constexpr int rowVerticalInset = 8;
constexpr qreal boxRadius = 8;

QColor grey(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

// The rounded box of a section; lines between visible rows.
class SectionBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The one-pixel pen straddles the path, so the half-pixel inset keeps the outline inside
        // the widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);
        painter.fillPath(path, whiteAt(0.05));
        painter.setPen(QPen(whiteAt(0.07), 1));
        painter.drawPath(path);
        // Without antialiasing a separator at a whole y fills one pixel row instead of blending
        // across two.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(whiteAt(0.08), 1));
        bool first = true;
        // children() also holds the layout, which the cast drops. Child order matches the order on
        // screen because addRow appends to both. With visible rows at y 0, 40 and 80, lines fall
        // at 40 and 80; the first visible row gets none, whichever row that is.
        for (QObject* child : children()) {
            auto* row = qobject_cast<QWidget*>(child);
            if (!row || row->isHidden())
                continue;
            if (!first)
                painter.drawLine(rowHorizontalInset, row->y(), width() - rowHorizontalInset, row->y());
            first = false;
        }
    }
};

QLabel* sizedLabel(const QString& text, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(panelFont(pixelSize));
    // The form never scrolls sideways, so long text has to wrap and grow in height.
    label->setWordWrap(true);
    return label;
}

} // namespace

// ---- section

SettingsSection::SettingsSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Without a title m_header stays null, so a caller of headerLabel() must allow for that.
    if (!title.isEmpty()) {
        m_header = new QLabel(title, this);
        m_header->setFont(panelFont(13, QFont::DemiBold));
        // Half the row inset, 6 px against 12, so the title starts slightly left of the row
        // content.
        m_header->setContentsMargins(rowHorizontalInset / 2, 0, 0, 0);
        m_header->setAccessibleName(title);
        layout->addWidget(m_header);
    }
    m_box = new SectionBox(this);
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // An explicit hide outlasts showing the section; the show() in addRow is what lifts it.
    m_box->hide();
    layout->addWidget(m_box);
    m_footer = sizedLabel(QString(), 11, this);
    SettingsStyle::setTextColor(m_footer, SettingsStyle::secondaryText());
    m_footer->setContentsMargins(rowHorizontalInset / 2, 0, rowHorizontalInset / 2, 0);
    m_footer->hide();
    layout->addWidget(m_footer);
}

void SettingsSection::addRow(QWidget* row)
{
    // The box becomes the parent and so the owner of the row; its paint handler finds rows through
    // this relation.
    row->setParent(m_box);
    // The inset sits on the row itself, replacing any contents margins the caller set. The row
    // still spans the full box width, while a layout inside it works within the inset.
    row->setContentsMargins(rowHorizontalInset, rowVerticalInset, rowHorizontalInset, rowVerticalInset);
    m_rows->addWidget(row);
    m_box->show();
}

QWidget* SettingsSection::addLabeledRow(QWidget* label, QWidget* control)
{
    QWidget* line = SettingsStyle::row();
    // The cast is unchecked and relies on SettingsStyle::row() installing a QHBoxLayout.
    auto* layout = static_cast<QHBoxLayout*>(line->layout());
    // The label takes all the spare width, which pushes the control to the trailing edge.
    layout->addWidget(label, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    // Only a QLabel can have a buddy. With one set, a single & in the label's text marks a
    // mnemonic that moves the focus to the control.
    if (auto* text = qobject_cast<QLabel*>(label))
        text->setBuddy(control);
    addRow(line);
    return line;
}

void SettingsSection::setFooter(const QString& text)
{
    m_footer->setText(text);
    // Hiding an empty footer also removes the 6 px layout gap above it.
    m_footer->setVisible(!text.isEmpty());
}

// ---- form

SettingsForm::SettingsForm(QWidget* parent)
    : QScrollArea(parent)
    , m_workingFocus(new WorkingControlFocus(*this))
{
    styleScrollingPage(this, this);
    setFrameShape(QFrame::NoFrame);
    // The form only scrolls (the wheel and the focus of a control inside move it); as a Tab
    // stop it would hold the focus where nothing shows it.
    setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, which is what makes its labels wrap.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(m_content);
    outer->setContentsMargins(24, 20, 24, 24);
    auto* column = new QWidget(m_content);
    column->setMaximumWidth(680);
    m_sections = new QVBoxLayout(column);
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(20);
    // This stretch keeps the sections at the top of a tall page, and must stay the last item:
    // addCustomSection counts on it.
    m_sections->addStretch(1);
    outer->addWidget(column, 1);
    // Takes ownership of the content. The layout has to be installed before this call, or the
    // content would not become visible.
    setWidget(m_content);
}

QColor SettingsForm::backgroundColor()
{
    return grey(0.065);
}

// Being static, this hides QWidget::palette(): inside the class, palette() means the page's
// colours and not what the widget currently has.
QPalette SettingsForm::palette()
{
    QPalette palette = DarkAppearance::palette();
    // All three groups are set, so the ground does not change when the window loses activation or
    // the page is disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, backgroundColor());
    return palette;
}

void SettingsForm::styleScrollingPage(QWidget* page, QAbstractScrollArea* scroll)
{
    page->setPalette(palette());
    page->setAutoFillBackground(true);
    OverlayScrollbars::apply(scroll);
}

bool SettingsForm::focusNextPrevChild(bool next)
{
    // When keepPlace() returns true the Tab counts as handled, and the base class's search for the
    // next control does not run.
    return m_workingFocus->keepPlace() || QScrollArea::focusNextPrevChild(next);
}

SettingsSection* SettingsForm::addSection(const QString& title)
{
    auto* section = new SettingsSection(title);
    addCustomSection(section);
    return section;
}

void SettingsForm::addCustomSection(QWidget* section)
{
    // The last index belongs to the stretch. With two sections the count is 3, so a third goes in
    // at index 2 and the stretch moves to 3. The layout also reparents the section into the
    // column.
    m_sections->insertWidget(m_sections->count() - 1, section);
}

QList<SettingsSection*> SettingsForm::sections() const
{
    QList<SettingsSection*> result;
    for (int i = 0; i < m_sections->count(); ++i) {
        // The stretch has no widget and a custom section may be of another type; both give null
        // here and are left out.
        if (auto* section = qobject_cast<SettingsSection*>(m_sections->itemAt(i)->widget()))
            result.append(section);
    }
    return result;
}

SettingsSection* SettingsForm::section(const QString& title) const
{
    // The match is exact and the topmost section wins among equal titles. An empty title finds the
    // first section without a header.
    for (SettingsSection* candidate : sections()) {
        if (candidate->title() == title)
            return candidate;
    }
    return nullptr;
}

// ---- style

namespace SettingsStyle {

QColor secondaryText()
{
    return DarkAppearance::secondaryText();
}

QLabel* caption(const QString& text, QWidget* parent)
{
    return sizedLabel(text, 11, parent);
}

QLabel* callout(const QString& text, QWidget* parent)
{
    return sizedLabel(text, 12, parent);
}

QLabel* subheadline(const QString& text, QWidget* parent)
{
    return sizedLabel(text, 12, parent);
}

void setTextColor(QLabel* label, const QColor& color)
{
    // Inside a button a label draws with the button's text role; both take the colour.
    QPalette palette = label->palette();
    // Setting a role without naming a group covers the disabled state too, so the label keeps this
    // colour when disabled.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    label->setPalette(palette);
}

QPushButton* link(const QString& title, QWidget* parent)
{
    // A single & would be read as a mnemonic: "R&D" is passed as "R&&D" and shows as "R&D". The
    // accessible name takes the title undoubled.
    auto* button = new QPushButton(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    button->setAccessibleName(title);
    button->setFlat(true);
    button->setFont(panelFont(11));
    button->setCursor(Qt::PointingHandCursor);
    const QColor color = SettingsForm::palette().color(QPalette::Link);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    // The arrow is drawn once, in this colour and at the pixel ratio of this moment; a later
    // palette change recolours the title alone.
    button->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("arrow.up.right"), 10, color, button->devicePixelRatioF())));
    // The arrow follows the title.
    button->setLayoutDirection(Qt::RightToLeft);
    return button;
}

QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::pixmap(name, size, color, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

QWidget* row(QWidget* parent)
{
    auto* line = new QWidget(parent);
    // addLabeledRow casts this layout to QHBoxLayout, so its type has to stay the same.
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return line;
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // Auto-fill paints with the Window role, and the translucent white blends with the ground
    // behind the line.
    palette.setColor(QPalette::Window, whiteAt(0.1));
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    return line;
}

} // namespace SettingsStyle

} // namespace kestrelink
