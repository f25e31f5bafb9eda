/*
 * Builds a popup form over a shared notes model and keeps the two in step. What the user picks or
 * types goes straight into the model, whose two signals lead back here: `changed` to `refresh` for
 * the title, template, note and button, `promptsChanged` to `refreshPrompts` for the text fields.
 * `showBelow` brings both up to date before it places the window. However the popover gets hidden,
 * `hideEvent` is where the model is told.
 */
#include "app/notes/SummaryOptionsPopover.h"

#include "app/notes/MeetingNotesWorkspaceModel.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolButton.h"
#include "app/ui/SymbolIcon.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>


namespace kestrelink {

namespace {

// The order here is the order of the rows on screen, and each name serves as caption, placeholder
// and accessible name. `promptField` finds only the prompts listed here; for another, such as
// `customNotes`, which has its own editor, `at` throws.
const std::pair<NotePrompts::Prompt, const char*> promptNames[] = {
    {NotePrompts::Prompt::tasks, "Extract tasks"},
    {NotePrompts::Prompt::followup, "Draft follow-up"},
    {NotePrompts::Prompt::decisions, "List decisions"},
};

} // namespace

// Keeps a reference to `model`, which has to outlive the popover.
SummaryOptionsPopover::SummaryOptionsPopover(MeetingNotesWorkspaceModel& model, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_model(model)
{
    DarkAppearance::apply(this);
    setFixedWidth(popoverWidth);
    setAccessibleName(QStringLiteral("Summary options"));
    const QColor secondary = DarkAppearance::secondaryText();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    m_title = makeLabel(QString(), 16, QFont::DemiBold, Qt::white, this);
    header->addWidget(m_title);
    header->addStretch(1);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 11, secondary, this);
    close->setFixedSize(24, 24);
    close->setAccessibleName(QStringLiteral("Close summary options"));
    FullAreaButtonStyle::apply(close);
    // Hiding is enough: `hideEvent` passes the news on to the model.
    connect(close, &QAbstractButton::clicked, this, [this] { hide(); });
    m_close = close;
    header->addWidget(close);
    column->addLayout(header);

    auto* templateRow = new QHBoxLayout;
    QLabel* templateLabel = makeLabel(QStringLiteral("Template"), 13, QFont::Normal, whiteAt(0.92), this);
    templateRow->addWidget(templateLabel);
    m_template = new QComboBox(this);
    m_template->addItems(NotePrompts::templates());
    m_template->setFont(panelFont(13));
    m_template->setAccessibleName(QStringLiteral("Template"));
    templateLabel->setBuddy(m_template);
    templateRow->addWidget(m_template, 1);
    column->addLayout(templateRow);
    // `activated` comes only from the user's choice, not from `setCurrentIndex`, so `refresh` can
    // set the picker, even to no choice, without writing to the model.
    connect(m_template, &QComboBox::activated, this, [this](int index) {
        m_model.setTemplateName(m_template->itemText(index));
    });

    column->addWidget(makeLabel(QStringLiteral("Additional instructions"), 12, QFont::Medium, whiteAt(0.92), this));
    auto* box = new RoundedBox(whiteAt(0.05), 8, this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    m_instructions = new QPlainTextEdit(box);
    m_instructions->setFrameShape(QFrame::NoFrame);
    m_instructions->setFont(panelFont(13));
    m_instructions->viewport()->setAutoFillBackground(false);
    m_instructions->setAccessibleName(QStringLiteral("Additional instructions"));
    // Instructions have no use for tab characters: Tab goes on. The box shows the focus.
    m_instructions->setTabChangesFocus(true);
    FocusRing::showFor(*box, *m_instructions, 8);
    boxLayout->addWidget(m_instructions);
    // 72 px of text and the layout's margins of 8 px above and below: 88 px in all.
    box->setFixedHeight(72 + 16);
    column->addWidget(box);
    // `textChanged` also fires when `refreshPrompts` sets the text. The comparison ends that round
    // trip: the model already holds the text, so nothing is written back.
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this] {
        if (m_instructions->toPlainText() != m_model.prompt(NotePrompts::Prompt::customNotes))
            m_model.setPrompt(NotePrompts::Prompt::customNotes, m_instructions->toPlainText());
    });

    // One container for the three rows, so that `refresh` shows or hides them together.
    m_promptRows = new QWidget(this);
    auto* rows = new QVBoxLayout(m_promptRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    for (const auto& [prompt, name] : promptNames) {
        auto* row = new QVBoxLayout;
        row->setSpacing(4);
        row->addWidget(makeLabel(QString::fromUtf8(name), 11, QFont::Medium, secondary, m_promptRows));
        auto* field = new QLineEdit(m_promptRows);
        field->setPlaceholderText(QString::fromUtf8(name));
        field->setAccessibleName(QString::fromUtf8(name));
        field->setFont(panelFont(12));
        row->addWidget(field);
        rows->addLayout(row);
        m_prompts[prompt] = field;
        // `textEdited` reports typing but not `setText`, so this needs no comparison like the one
        // for the instructions.
        connect(field, &QLineEdit::textEdited, this, [this, prompt](const QString& text) { m_model.setPrompt(prompt, text); });
    }
    column->addWidget(m_promptRows);

    m_note = makeLabel(QString(), 11, QFont::Normal, secondary, this);
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    m_start = new MeetingActionButton(QString(), QString(), true, this);
    column->addWidget(m_start, 0, Qt::AlignLeft);
    connect(m_start, &QAbstractButton::clicked, this, [this] { m_model.startSummary(); });

    // Connected once all the fields exist, since both slots use them. The two direct calls give
    // the first fill; the signals only tell of later changes.
    connect(&m_model, &MeetingNotesWorkspaceModel::changed, this, &SummaryOptionsPopover::refresh);
    connect(&m_model, &MeetingNotesWorkspaceModel::promptsChanged, this, &SummaryOptionsPopover::refreshPrompts);
    refresh();
    refreshPrompts();
}

void SummaryOptionsPopover::refresh()
{
    const bool customizing = m_model.customizesActions();
    m_title->setText(customizing ? QStringLiteral("Customize prompts") : QStringLiteral("Enhance summary"));
    m_promptRows->setVisible(customizing);
    const int index = int(m_template->findText(m_model.templateName()));
    // A name this build does not offer shows no choice; the entry keeps it until one is picked.
    m_template->setCurrentIndex(index);
    m_note->setText(m_model.providerNote());
    m_start->setText(m_model.summaryButtonTitle());
    m_start->setEnabled(m_model.canEnhance());
    // Closes the popover when the model has switched it off, but never opens it: that is left to
    // `showBelow`, whose own call to `refresh` comes before the window is visible and so passes
    // this by.
    if (!m_model.showsOptions() && isVisible())
        hide();
    // Showing the prompt rows or a longer note changes the height; the width is fixed.
    adjustSize();
}

// Writes only to fields whose text differs. Setting a text moves the cursor and drops the undo
// steps, so without the checks a signal raised by the user's own typing would disturb the field
// being typed in.
void SummaryOptionsPopover::refreshPrompts()
{
    const QString custom = m_model.prompt(NotePrompts::Prompt::customNotes);
    if (m_instructions->toPlainText() != custom)
        m_instructions->setPlainText(custom);
    for (const auto& [prompt, field] : m_prompts) {
        const QString text = m_model.prompt(prompt);
        if (field->text() != text)
            field->setText(text);
    }
}

// The order matters: the contents decide the size, and the size decides the position.
void SummaryOptionsPopover::showBelow(QWidget* anchor)
{
    refresh();
    refreshPrompts();
    adjustSize();
    // The anchor's bottom right corner, 6 px lower. If that is at x = 800 on the screen, a popover
    // 350 px wide starts at x = 450.
    const QPoint corner = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() + 6));
    DarkAppearance::showPopup(this, QRect(QPoint(corner.x() - width(), corner.y()), size()), anchor);
}

void SummaryOptionsPopover::hideEvent(QHideEvent* event)
{
    // Clicking outside closes a popup without asking: the model learns it here.
    m_model.setShowOptions(false);
    QWidget::hideEvent(event);
}

void SummaryOptionsPopover::paintEvent(QPaintEvent*)
{
    DarkAppearance::paintPopup(this);
}

} // namespace kestrelink
