/*
 * Shows a notes text as a scrolled column of section widgets, and fills a section with content
 * only when it comes near the viewport. The text enters through the binding; draw() cuts it into
 * sections, matches them by position with m_slots, and unbuild() leaves new or changed ones as
 * empty frames of an estimated height. buildVisible() then fills the frames in reach, and
 * scrolling, resizing, folding and palette changes lead back to it. A tick goes the other way:
 * toggleTask() reads the text afresh, writes the changed text through the binding and redraws.
 */
#include "app/notes/MeetingNotesDocument.h"

#include "app/notes/ChatMessageText.h"
#include "app/notes/FormattedNotesView.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "core/notes/MeetingNotesBlocks.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int sectionSpacing = 26;
constexpr int topInset = 20;
constexpr int bottomInset = 24;
constexpr int trailingInset = 10;
constexpr int blockSpacing = 10;
// What an unbuilt section is thought to take: a title and one line per shown line.
constexpr int estimatedTitleHeight = 22;
constexpr int estimatedLineHeight = 24;
// Counted on the trimmed line, so the marker has to start at its first character: for "- [ ] Call
// Ann", mid(6) leaves "Call Ann" as the label.
constexpr qsizetype taskPrefixLength = 6;

// The scrolled column is as high as its text at the width it has. Wrapped labels report their
// height at the narrowest width as their minimum, which would make the column far taller.
class DocumentColumn : public QWidget {
public:
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

MeetingNotesDocument::MeetingNotesDocument(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Its task boxes take the focus; the document only scrolls, and as a stop it would show
    // nothing.
    setFocusPolicy(Qt::NoFocus);
    OverlayScrollbars::apply(this);
    viewport()->setAutoFillBackground(false);
    m_content = new DocumentColumn;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, topInset, trailingInset, bottomInset);
    m_column->setSpacing(sectionSpacing);
    // The layout must not put size limits of its own on the column, or the zero minimum of
    // DocumentColumn would not hold.
    m_column->setSizeConstraint(QLayout::SetNoConstraint);
    // Takes the spare height below short notes, so the sections stay together at the top. draw()
    // relies on this stretch being the last item.
    m_column->addStretch(1);
    setWidget(m_content);
    // Taking the widget turns its fill on: the notes lie on the ground of whatever shows them.
    m_content->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
}

// The binding is called again on later redraws and ticks, so whatever its functions capture must
// stay valid until it is replaced or the widget is gone.
void MeetingNotesDocument::setBinding(Binding binding)
{
    m_binding = std::move(binding);
    refresh();
}

void MeetingNotesDocument::setFixedText(const QString& text)
{
    // The lambda holds its own copy of the text. The empty write function is what keeps the check
    // boxes disabled, even while m_interactive is true.
    m_binding = Binding{[text] { return text; }, {}};
    refresh();
}

void MeetingNotesDocument::setInteractive(bool interactive)
{
    m_interactive = interactive;
    // This reaches the built sections only; makeTaskRow() applies the same condition to boxes
    // built later, so the two must stay alike.
    const bool enabled = m_interactive && m_binding.write;
    for (QCheckBox* box : taskBoxes())
        box->setEnabled(enabled);
}

void MeetingNotesDocument::refresh() { draw(m_binding.read ? m_binding.read() : QString()); }

QList<QCheckBox*> MeetingNotesDocument::taskBoxes() const
{
    QList<QCheckBox*> boxes;
    for (const Slot& slot : m_slots) {
        if (slot.body)
            boxes += slot.body->findChildren<QCheckBox*>();
    }
    return boxes;
}

void MeetingNotesDocument::draw(const QString& text)
{
    m_text = text;
    const QList<MeetingNotesOutline::Section> sections = MeetingNotesOutline::sections(text);
    // Surplus slots go from the end, whichever section was removed from the text. The frame is
    // hidden at once but deleted later, because this can run inside a signal of a check box in it.
    while (m_slots.size() > sections.size()) {
        Slot slot = m_slots.takeLast();
        slot.frame->hide();
        slot.frame->deleteLater();
    }
    // Slots are compared by position: with a section inserted at the front, each later slot gets
    // its neighbour's section and is unbuilt if that differs. Equal sections keep their widgets.
    for (qsizetype i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].section != sections[i]) {
            m_slots[i].section = sections[i];
            unbuild(m_slots[i]);
        }
    }
    for (qsizetype i = m_slots.size(); i < sections.size(); ++i) {
        Slot slot;
        slot.section = sections[i];
        slot.frame = new QWidget(m_content);
        auto* frameLayout = new QVBoxLayout(slot.frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        // Before the closing stretch.
        m_column->insertWidget(m_column->count() - 1, slot.frame);
        slot.frame->show();
        m_slots.append(slot);
        unbuild(m_slots.last());
    }
    buildVisible();
}

// At least 1, so the layouts are never asked for a height at zero or negative width while the
// viewport is still tiny.
int MeetingNotesDocument::contentWidth() const { return qMax(1, viewport()->width() - trailingInset); }

int MeetingNotesDocument::slotHeight(const Slot& slot, int width) const
{
    // unbuild() fixed the frame's height to the estimate, so its minimum height is that estimate.
    if (!slot.body)
        return slot.frame->minimumHeight();
    // The layout is asked, not the frame's geometry, since a body added just now has not been laid
    // out yet.
    const QLayout* layout = slot.frame->layout();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

// Builds the sections that show, walking down the column with the built
// sections' real heights and the others' estimates.
void MeetingNotesDocument::buildVisible()
{
    const int width = contentWidth();
    const int top = verticalScrollBar()->value();
    // What shows, and a little more so that a short scroll finds it built.
    const int bottom = top + qMax(viewport()->height(), 1) * 5 / 4;
    // Positions are summed up here because the real geometry lags behind until the layout runs. At
    // scroll 0 with a viewport 400 high, bottom is 500; a first section 104 high spans 20 to 124,
    // and the next starts at 150.
    int y = topInset;
    for (Slot& slot : m_slots) {
        int height = slotHeight(slot, width);
        if (!slot.body && y + height >= top && y <= bottom) {
            build(slot);
            // The real height replaces the estimate, so the following sections are tested where
            // they will actually lie. If this one came out shorter, more of them get built.
            height = slotHeight(slot, width);
        }
        y += height + sectionSpacing;
        if (y > bottom)
            break;
    }
}

void MeetingNotesDocument::unbuild(Slot& slot)
{
    if (slot.body) {
        // Later: this may run inside a signal of one of its check boxes.
        slot.body->hide();
        slot.body->deleteLater();
        slot.body = nullptr;
    }
    // The shape depends on whether the section is expanded, so m_expanded has to be up to date
    // before this runs. A titled section with three shown lines is estimated at 22 + 10 + 3 * 24 =
    // 104.
    const MeetingNotesBlocks::SectionShape shape =
        MeetingNotesBlocks::sectionShape(slot.section, m_expanded.contains(slot.section.id));
    const int estimate = (slot.section.title.isEmpty() ? 0 : estimatedTitleHeight + blockSpacing)
        + int(shape.shownLines) * estimatedLineHeight;
    slot.frame->setFixedHeight(qMax(estimate, 1));
}

void MeetingNotesDocument::build(Slot& slot)
{
    const NotesTextColors colors = NotesTextColors::from(palette());
    const MeetingNotesOutline::Section& section = slot.section;
    const MeetingNotesBlocks::SectionShape shape = MeetingNotesBlocks::sectionShape(section, m_expanded.contains(section.id));

    auto* body = new QWidget(slot.frame);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(blockSpacing);
    if (!section.title.isEmpty()) {
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        QLabel* title = makeLabel(section.title, 16, QFont::DemiBold, colors.label, body);
        title->setWordWrap(true);
        header->addWidget(title);
        if (shape.listItems > 0)
            header->addWidget(makeLabel(QString::number(shape.listItems), 11, QFont::Medium, colors.tertiaryLabel, body));
        header->addStretch(1);
        column->addLayout(header);
    }
    // shownLines must not exceed the number of lines, as QList::first() demands. A collapsed
    // section simply gets fewer blocks.
    for (const MeetingNotesBlocks::Block& block : MeetingNotesBlocks::blocks(section.lines.first(shape.shownLines))) {
        if (block.task)
            column->addWidget(makeTaskRow(*block.task, body));
        else
            column->addWidget(new ChatMessageText(block.markdown, true, body));
    }
    if (shape.collapsible) {
        auto* more = new QPushButton(shape.buttonTitle, body);
        more->setFlat(true);
        more->setFont(panelFont(12, QFont::Medium));
        setTextColor(more, colors.secondaryLabel);
        FullAreaButtonStyle::apply(more);
        more->setCursor(Qt::PointingHandCursor);
        column->addWidget(more, 0, Qt::AlignLeft);
        // The id is copied because m_slots can move its elements or give this slot another section
        // while the button lives.
        const int id = section.id;
        connect(more, &QPushButton::clicked, this, [this, id] { toggleExpanded(id); });
    }
    // Lifts the height fixed by unbuild(); otherwise the body would be squeezed or stretched to
    // the estimate.
    slot.frame->setMinimumHeight(0);
    slot.frame->setMaximumHeight(QWIDGETSIZE_MAX);
    slot.frame->layout()->addWidget(body);
    slot.body = body;
    body->show();
}

QWidget* MeetingNotesDocument::makeTaskRow(const MeetingNotesOutline::Line& task, QWidget* parent)
{
    const QString trimmed = MeetingNotesOutline::trimmedLine(task.text);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* box = new QCheckBox(row);
    const QString label = trimmed.mid(taskPrefixLength);
    // Set before toggled is connected, so that building a row for a finished task does not count
    // as a tick.
    box->setChecked(MeetingNotesBlocks::isCompletedTask(trimmed));
    box->setEnabled(m_interactive && m_binding.write);
    box->setAccessibleName(label);
    // The style draws the box's outline from the window colour: on a dark panel it would vanish.
    QPalette boxPalette = box->palette();
    boxPalette.setColor(QPalette::Window, QColor(150, 150, 150));
    boxPalette.setColor(QPalette::Base, NotesTextColors::from(palette()).quaternaryLabel);
    box->setPalette(boxPalette);
    layout->addWidget(box, 0, Qt::AlignTop);
    QLabel* text = makeLabel(label, 14, QFont::Normal, NotesTextColors::from(palette()).label, row);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text, 1);
    const int lineIndex = task.index;
    connect(box, &QCheckBox::toggled, this, [this, lineIndex, trimmed, guard = QPointer<QCheckBox>(box)](bool ticked) {
        toggleTask(ticked, lineIndex, trimmed, guard);
    });
    return row;
}

void MeetingNotesDocument::toggleTask(bool ticked, int lineIndex, const QString& trimmed, QPointer<QCheckBox> box)
{
    if (m_interactive && m_binding.read && m_binding.write) {
        // Reads the notes again instead of using m_text, so a tick does not write back a text that
        // is older than the store. Without a result nothing is written.
        if (const auto changed = MeetingNotesBlocks::toggleTask(m_binding.read(), ticked, lineIndex, trimmed))
            m_binding.write(*changed);
    }
    refresh();
    // A box whose line was not rewritten (the notes changed, or the write was refused) goes
    // back to what its line says.
    if (box) {
        // Without the blocker setChecked() would emit toggled and run this method again.
        const QSignalBlocker blocker(box.data());
        box->setChecked(MeetingNotesBlocks::isCompletedTask(trimmed));
    }
}

void MeetingNotesDocument::toggleExpanded(int sectionId)
{
    if (!m_expanded.remove(sectionId))
        m_expanded.insert(sectionId);
    // The section's lines have not changed, so draw() would not notice the difference; the slot is
    // unbuilt by hand to take its new shape.
    for (Slot& slot : m_slots) {
        if (slot.section.id == sectionId)
            unbuild(slot);
    }
    buildVisible();
}

void MeetingNotesDocument::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // A new width changes how the text wraps, and a taller viewport uncovers sections that are
    // still empty.
    buildVisible();
}

void MeetingNotesDocument::changeEvent(QEvent* event)
{
    QScrollArea::changeEvent(event);
    // Built labels and boxes carry colours taken from the palette at build time, so each section
    // has to be made anew.
    if (event->type() == QEvent::PaletteChange) {
        for (Slot& slot : m_slots)
            unbuild(slot);
        buildVisible();
    }
}

} // namespace kestrelink
