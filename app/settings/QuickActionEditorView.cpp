/*
 * Runs the dialog that edits one quick action: its name, icon, color and instructions, with a
 * trial run and a preview. Edits flow in a loop: a control's signal calls a setter on m_model, and
 * the model's changed signal runs refresh(), which writes the Save state, checked cells and
 * preview back from the model. Trials run in m_test, whose changed signal runs refreshTest(); a
 * change of the test input stops the trial and drops its answer. The header and form must be built
 * before the first refresh, which uses their widgets without null checks. Results leave through
 * the onSave and onCancel callbacks.
 */
#include "app/settings/QuickActionEditorView.h"

#include "app/ui/SettingsForm.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/QuickActionChip.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/WorkingControlFocus.h"
#include "app/ui/SystemColors.h"
#include "core/settings/QuickActionEditorModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int iconCellSide = 36;
constexpr int swatchSide = 32;
// Round a swatch, room for the focus ring: over the neutral swatch's grey it would not show.
constexpr int swatchRingRoom = 3;

QColor primaryText() { return whiteAt(0.92); }
QColor accent() { return systemColor(SystemColor::blue); }

// A choice that shows its selection itself: the editor says which one is checked, and a
// click on the checked one keeps it checked. Its row or grid is one Tab stop, and the arrows
// choose within it.
class ChoiceCell : public QAbstractButton {
public:
    // The name is given as accessible name because these cells paint only a picture, leaving a
    // screen reader no text to read.
    ChoiceCell(const QString& name, int side, qreal radius, QWidget* parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setFixedSize(side, side);
        setAccessibleName(name);
        // Tab focus only: a mouse click chooses the cell but leaves the focus where it was, for
        // example in the name field.
        setFocusPolicy(Qt::TabFocus);
        FullAreaButtonStyle::apply(this);
        FocusRing::showOn(*this, radius);
    }

protected:
    // Qt calls this on a click, just before clicked is sent, to flip the checked state. Left
    // empty, a click only reports itself, and the mark moves when refresh() calls setChecked()
    // from the model.
    void nextCheckState() override {}
};

class IconCell : public ChoiceCell {
public:
    IconCell(const QString& symbol, QWidget* parent)
        : ChoiceCell(symbol, iconCellSide, 8, parent)
        , m_symbol(symbol)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        QColor background = isChecked() ? accent() : DarkAppearance::secondaryText();
        // Scales the color's own alpha instead of replacing it, so a translucent color stays in
        // proportion: an alpha of 0.5 becomes 0.05 unchecked, or 0.1 checked.
        background.setAlphaF(background.alphaF() * (isChecked() ? 0.2f : 0.1f));
        painter.fillPath(shape, background);
        constexpr int symbolSize = 16;
        // Centers the symbol: a 36 wide cell and a 16 wide symbol leave 10 on each side.
        painter.drawPixmap(QPointF((width() - symbolSize) / 2.0, (height() - symbolSize) / 2.0),
                           SymbolIcon::pixmap(m_symbol, symbolSize, isChecked() ? accent() : primaryText(),
                                              devicePixelRatioF()));
    }

private:
    QString m_symbol;
};

class ColorSwatch : public ChoiceCell {
public:
    // The widget is larger than the circle it paints: 32 + 2 * 3 = 38 a side. The ring radius, 16
    // + 3 = 19, is half of that, which makes the focus ring a circle too.
    ColorSwatch(const ButtonColor& color, QWidget* parent)
        : ChoiceCell(color.name, swatchSide + 2 * swatchRingRoom, swatchSide / 2.0 + swatchRingRoom, parent)
        , m_color(color)
    {
        setToolTip(color.name);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The neutral swatch is recognized by its name alone, and its own color components are
        // then ignored. A preset renamed from "Default" would be painted from its components
        // instead.
        const bool neutral = m_color.name == QLatin1String("Default");
        QColor fill = DarkAppearance::secondaryText();
        fill.setAlphaF(fill.alphaF() * 0.3f);
        if (!neutral) {
            // Clamps each component to 0 through 1 before the color is built, so 1.2 is painted as
            // 1.0.
            fill = QColor::fromRgbF(float(qBound(0.0, m_color.redF(), 1.0)), float(qBound(0.0, m_color.greenF(), 1.0)),
                                    float(qBound(0.0, m_color.blueF(), 1.0)));
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Insets the circle by the ring's room, which brings the 38 wide widget back to a 32 wide
        // swatch.
        painter.drawEllipse(QRectF(rect()).adjusted(swatchRingRoom, swatchRingRoom, -swatchRingRoom, -swatchRingRoom));
        if (isChecked()) {
            constexpr int markSize = 12;
            painter.drawPixmap(QPointF((width() - markSize) / 2.0, (height() - markSize) / 2.0),
                               SymbolIcon::pixmap(QStringLiteral("checkmark"), markSize,
                                                  neutral ? primaryText() : QColor(Qt::white), devicePixelRatioF()));
        }
    }

private:
    ButtonColor m_color;
};

QLabel* sectionTitle(const QString& text)
{
    auto* label = new QLabel(text);
    label->setFont(panelFont(12, QFont::Medium));
    return label;
}

QLabel* caption(const QString& text)
{
    QLabel* label = SettingsStyle::caption(text);
    SettingsStyle::setTextColor(label, SettingsStyle::secondaryText());
    return label;
}

// Stacks the title and the lines in the order given. The lines may come without a parent: adding
// them to the layout makes the box their parent, and it deletes them with itself.
QWidget* section(const QString& title, std::initializer_list<QWidget*> lines, int spacing = 8)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(sectionTitle(title));
    for (QWidget* line : lines)
        layout->addWidget(line);
    return box;
}

} // namespace

QuickActionEditorView::QuickActionEditorView(std::optional<QuickAction> action, AIServiceManager& ai,
                                             SettingsManager& settings, SetupAudioSession::Options testOptions,
                                             QWidget* parent)
    : QDialog(parent)
    , m_model(new QuickActionEditorModel(std::move(action), this))
    , m_test(std::make_unique<SetupAudioSession>(ai, settings, std::move(testOptions)))
    , m_workingFocus(new WorkingControlFocus(*this))
{
    DarkAppearance::apply(this);
    setWindowTitle(m_model->title());
    // Blocks only the parent window, not the whole application. Modality has to be set before the
    // dialog is shown to take effect.
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(SettingsStyle::divider());
    // The stretch gives the form all the height that the header and divider leave; what does not
    // fit is scrolled.
    layout->addWidget(makeForm(), 1);

    connect(m_model, &QuickActionEditorModel::changed, this, &QuickActionEditorView::refresh);
    connect(m_model, &QuickActionEditorModel::testInputEdited, this, &QuickActionEditorView::resetTest);
    connect(m_test.get(), &SetupAudioSession::changed, this, &QuickActionEditorView::refreshTest);
    // The signals report only later changes, so the initial state has to be pulled from the model
    // once.
    refresh();
    refreshTest();
    // The dialog is not on screen yet; Qt remembers this choice and gives the field the focus when
    // the window becomes active.
    m_nameField->setFocus();
}

QuickActionEditorView::~QuickActionEditorView() = default;

QWidget* QuickActionEditorView::makeHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take over Return. Switched off here, Return stays with Save.
    m_cancel->setAutoDefault(false);
    // Goes through reject(), the same path Escape takes, so both ways of leaving reach onCancel.
    connect(m_cancel, &QPushButton::clicked, this, &QuickActionEditorView::reject);
    m_title = new QLabel(m_model->title());
    m_title->setFont(panelFont(13, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    m_save = new QPushButton(QStringLiteral("Save"));
    // Return presses the default button, and only while it is enabled.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &QuickActionEditorView::save);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addWidget(m_title);
    row->addStretch(1);
    row->addWidget(m_save);
    return header;
}

QWidget* QuickActionEditorView::makeForm()
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Fits the content to the viewport's width; otherwise it would keep its own preferred size.
    // Taller content still scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its controls take the focus; the area only scrolls, and as a stop it would show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    OverlayScrollbars::apply(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    m_nameField = new QLineEdit(m_model->name());
    m_nameField->setPlaceholderText(QStringLiteral("e.g., Rephrase, Fix Grammar"));
    m_nameField->setAccessibleName(QStringLiteral("Button Name"));
    // Connected after the field got its text, so filling it in does not count as an edit. The
    // instructions and sample fields follow the same order.
    connect(m_nameField, &QLineEdit::textChanged, m_model, &QuickActionEditorModel::setName);
    column->addWidget(section(QStringLiteral("Button Name"), {m_nameField}));

    column->addWidget(section(QStringLiteral("Icon"), {makeIconGrid()}));
    column->addWidget(section(QStringLiteral("Color"), {makeColorRow()}));

    auto* editorBox = new RoundedBox(palette().color(QPalette::Base), 8);
    auto* editorLayout = new QVBoxLayout(editorBox);
    editorLayout->setContentsMargins(8, 8, 8, 8);
    m_promptEditor = new QPlainTextEdit(m_model->prompt());
    m_promptEditor->setFont(panelFont(13));
    m_promptEditor->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control. Otherwise it would type a tab character, and keyboard
    // users could not leave the editor with it.
    m_promptEditor->setTabChangesFocus(true);
    m_promptEditor->setAccessibleName(QStringLiteral("AI Instructions"));
    // Without its own background, the viewport lets the rounded box behind it show through.
    m_promptEditor->viewport()->setAutoFillBackground(false);
    // The editor has no frame: its box shows where the focus is.
    FocusRing::showFor(*editorBox, *m_promptEditor, 8);
    editorLayout->addWidget(m_promptEditor);
    editorBox->setFixedHeight(80);
    // This signal carries no text, unlike the line edit's, so the handler reads the whole text
    // back from the editor.
    connect(m_promptEditor, &QPlainTextEdit::textChanged, this,
            [this] { m_model->setPrompt(m_promptEditor->toPlainText()); });
    column->addWidget(section(QStringLiteral("AI Instructions"),
                              {editorBox, caption(QStringLiteral("Tell the AI what to do with the selected text."))}));

    column->addWidget(makeTestSection());

    m_preview = new QuickActionChip(m_model->previewLabel(), m_model->icon(), m_model->selectedColor(), std::nullopt);
    // Only a picture of the button: no hover, press or click.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_preview->setFocusPolicy(Qt::NoFocus);
    auto* previewLine = new QWidget;
    auto* previewRow = new QHBoxLayout(previewLine);
    previewRow->setContentsMargins(0, 0, 0, 0);
    previewRow->addWidget(m_preview);
    previewRow->addStretch(1);
    column->addWidget(section(QStringLiteral("Preview"), {previewLine}));
    // Takes up spare height, so the sections stay together at the top instead of spreading out.
    column->addStretch(1);

    scroll->setWidget(content);
    return scroll;
}

QWidget* QuickActionEditorView::makeIconGrid()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setVerticalSpacing(8);
    constexpr int columns = 8;
    const QStringList& choices = QuickAction::iconChoices();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        auto* cell = new IconCell(choices[i], grid);
        // The symbol is captured by value, since the click comes long after the loop has ended.
        connect(cell, &QAbstractButton::clicked, m_model, [this, symbol = choices[i]] { m_model->setIcon(symbol); });
        // Fills row by row: with 8 columns, index 10 lands in row 1, column 2, both counted from
        // 0.
        layout->addWidget(cell, int(i / columns), int(i % columns), Qt::AlignCenter);
        // The order of this list matters: refresh() compares positions in it with the model's
        // selected index. The color swatches depend on the same rule.
        m_iconCells.append(cell);
    }
    for (int c = 0; c < columns; ++c)
        layout->setColumnStretch(c, 1);
    // Created after the loop, when the list of cells is complete.
    new ExclusiveChoiceKeys(m_iconCells, grid);
    return grid;
}

QWidget* QuickActionEditorView::makeColorRow()
{
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    // The swatches stand 8 apart, as drawn: their ring's room lies between them.
    row->setSpacing(8 - 2 * swatchRingRoom);
    for (const ButtonColor& preset : ButtonColor::presets()) {
        auto* swatch = new ColorSwatch(preset, line);
        connect(swatch, &QAbstractButton::clicked, m_model, [this, preset] { m_model->setSelectedColor(preset); });
        row->addWidget(swatch);
        m_colorSwatches.append(swatch);
    }
    row->addStretch(1);
    new ExclusiveChoiceKeys(m_colorSwatches, line);
    return line;
}

QWidget* QuickActionEditorView::makeTestSection()
{
    m_sampleField = new QLineEdit(m_model->sampleText());
    m_sampleField->setPlaceholderText(QStringLiteral("Sample text"));
    m_sampleField->setAccessibleName(QStringLiteral("Sample text"));
    connect(m_sampleField, &QLineEdit::textChanged, m_model, &QuickActionEditorModel::setSampleText);

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    m_testButton = new QPushButton(QStringLiteral("Test action"));
    // Keeps Return from starting a test when this button has the focus.
    m_testButton->setAutoDefault(false);
    connect(m_testButton, &QPushButton::clicked, this, &QuickActionEditorView::runTest);
    m_cancelTest = new QPushButton(QStringLiteral("Cancel test"));
    m_cancelTest->setAutoDefault(false);
    connect(m_cancelTest, &QPushButton::clicked, this, &QuickActionEditorView::cancelTest);
    buttonRow->addWidget(m_testButton);
    buttonRow->addWidget(m_cancelTest);
    buttonRow->addStretch(1);

    auto* resultBox = new RoundedBox(whiteAt(0.55 * 0.08), 10);
    auto* resultLayout = new QVBoxLayout(resultBox);
    resultLayout->setContentsMargins(12, 12, 12, 12);
    m_result = SettingsStyle::callout(QString());
    // A label guesses the format by default and would render an answer containing tags such as <b>
    // as rich text. Plain text shows it literally; the error label is set the same way.
    m_result->setTextFormat(Qt::PlainText);
    // Keyboard selection also lets the label take the focus when clicked, hence the focus ring
    // below.
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_result->setAccessibleName(QStringLiteral("Result"));
    FocusRing::showOn(*m_result, 4);
    resultLayout->addWidget(m_result);
    // The answer's box shows and hides with its text.
    connect(m_test.get(), &SetupAudioSession::changed, resultBox,
            [this, resultBox] { resultBox->setVisible(!m_test->result().isEmpty()); });
    // The connection above acts only on a change, so the empty box has to be hidden by hand at
    // first.
    resultBox->setVisible(false);

    m_error = caption(QString());
    m_error->setTextFormat(Qt::PlainText);
    // Replaces the secondary color that caption() has just set.
    SettingsStyle::setTextColor(m_error, systemColor(SystemColor::orange));

    return section(QStringLiteral("Try this action"),
                   {m_sampleField,
                    caption(QStringLiteral("Uses your selected writing provider. Cloud providers receive the sample "
                                           "and these instructions.")),
                    buttons, resultBox, m_error},
                   10);
}

void QuickActionEditorView::refresh()
{
    m_save->setEnabled(m_model->canSave());
    // An index that matches no position leaves every cell unchecked, while the preview still shows
    // the model's icon. The color presets below work alike.
    const auto icon = m_model->selectedIconIndex();
    for (qsizetype i = 0; i < m_iconCells.size(); ++i) {
        m_iconCells[i]->setChecked(icon == i);
        m_iconCells[i]->update();
    }
    const auto preset = m_model->selectedPresetIndex();
    for (qsizetype i = 0; i < m_colorSwatches.size(); ++i) {
        m_colorSwatches[i]->setChecked(preset == i);
        m_colorSwatches[i]->update();
    }
    m_preview->setLabel(m_model->previewLabel());
    m_preview->setIcon(m_model->icon());
    m_preview->setButtonColor(m_model->selectedColor());
    // The test button's enabled state also depends on the model, through hasTestInput(), so a
    // model change has to update the test part as well.
    refreshTest();
}

void QuickActionEditorView::refreshTest()
{
    const bool busy = m_test->busy();
    m_testButton->setText(busy ? QStringLiteral("Trying…") : QStringLiteral("Test action"));
    // These are the conditions runTest() checks again, so the two should be changed together.
    m_testButton->setEnabled(!busy && m_model->hasTestInput());
    m_cancelTest->setVisible(busy);
    m_result->setText(m_test->result());
    // Having no error both empties the label and hides it, so an old message does not linger into
    // the next run.
    const std::optional<QString> error = m_test->error();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

// Does not close the dialog itself: that is left to the onSave handler. When the model gives no
// finished action, nothing happens and the dialog stays open.
void QuickActionEditorView::save()
{
    const std::optional<QuickAction> finished = m_model->finishedAction();
    if (!finished)
        return;
    // Calls a copy, so the running function object stays alive even if the handler replaces onSave
    // or deletes this dialog.
    if (auto handler = onSave)
        handler(*finished);
}

void QuickActionEditorView::runTest()
{
    // A request during a running test is dropped, not queued.
    if (m_test->busy() || !m_model->hasTestInput())
        return;
    // Both exactly as typed.
    m_test->testRewrite(m_model->sampleText(), m_model->prompt());
}

// Also called when the dialog hides, whether or not a test is running.
void QuickActionEditorView::cancelTest()
{
    m_test->cancel();
}

void QuickActionEditorView::resetTest()
{
    // The run is stopped before its answer is cleared, so that it is not still working on the old
    // input when the result goes.
    m_test->cancel();
    m_test->clearResult();
}

// With onCancel set, the base class is not called, so the dialog stays visible until the handler
// closes it. Without it, the dialog hides with the usual rejected result.
void QuickActionEditorView::reject()
{
    if (auto handler = onCancel) {
        handler();
        return;
    }
    QDialog::reject();
}

// Qt calls this for Tab and Shift+Tab, and also when the focused control is disabled or hidden, as
// the test button is when a test starts. If keepPlace() returns true, the normal move to the next
// control is skipped.
bool QuickActionEditorView::focusNextPrevChild(bool next)
{
    return m_workingFocus->keepPlace() || QDialog::focusNextPrevChild(next);
}

// Stops a running test when the dialog leaves the screen, however it was closed. The result is not
// cleared here, unlike in resetTest().
void QuickActionEditorView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    cancelTest();
}

} // namespace kestrelink
