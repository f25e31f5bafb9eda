/*
 * Builds the panel's widgets once and then redraws them from the session's state. Changes of the
 * session, the settings, the recorder and the instruction field end in refresh(), which derives
 * visibility, texts and enabled states from the phase. Input runs the other way: field, rows,
 * digit keys and buttons call the session, whose signals bring the outcome back. Showing the view
 * starts the key monitor and a focus timer; hiding it cancels the recording and the session.
 * Layout changes are gathered into one deferred height report, by which the host sizes the panel.
 */
#include "app/assistant/AssistantView.h"

#include "app/assistant/QuotedSelectionText.h"

#include "app/ui/ActivityIndicator.h"
#include "app/assistant/AssistantCommandRow.h"
#include "app/assistant/AssistantKeyboardMonitor.h"
#include "app/ui/CloseHoverButton.h"
#include "app/ui/IslandButton.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/assistant/ScreenshotQuickActions.h"
#include "app/ui/MenuChip.h"
#include "app/ui/SymbolButton.h"
#include "app/capture/DictationRecorder.h"
#include "app/ui/AccessibilitySettingsLink.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/notch/NotchPanel.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SparklesIcon.h"
#include "app/ui/SymbolIcon.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/catalog/ModelCatalog.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/dictation/DictationError.h"
#include "core/dictation/DictationStyle.h"
#include "core/language/TranslateLanguage.h"
#include "core/settings/SettingsManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace kestrelink {

namespace {

using PhaseKind = AssistantSession::Phase::Kind;

// The list's height is computed from these two numbers and not measured, so the layout's spacing
// and the sum in quickActionListHeight() must use the same constants.
constexpr int quickActionRowHeight = AssistantCommandRow::rowHeight;
constexpr int quickActionRowSpacing = 4;
// Splits the output of a screenshot request: resultText() hands on only what stands before the
// first occurrence.
const QString outputSeparator = QStringLiteral("\n---\n");

// The panel's buttons are reached with Tab; a click leaves the focus in the instruction field.
constexpr Qt::FocusPolicy buttonFocus = Qt::TabFocus;

// A plain text button of the panels: coloured text, no frame.
QPushButton* makeTextButton(const QString& title, int size, const QColor& color)
{
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setFont(panelFont(size));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; background: transparent; }"));
    setTextColor(button, color);
    button->setFocusPolicy(buttonFocus);
    // The style sheet has removed the border, so the ring is what shows the keyboard focus.
    FocusRing::showOn(*button, 4);
    FullAreaButtonStyle::apply(button);
    return button;
}

// A small button in the platform's own look, on the dark surface.
QPushButton* makeSystemButton(const QString& title, int size)
{
    auto* button = new QPushButton(title);
    button->setFont(panelFont(size));
    button->setFocusPolicy(buttonFocus);
    return button;
}

// Scales the image to fit 120 by 72 logical units, also upwards, and rounds its corners. A capture
// of 1920 by 1080 becomes 120 by 68, the height being 67.5 before rounding. An empty image gives a
// null pixmap.
QPixmap screenshotThumbnail(const QPixmap& image)
{
    const QSizeF source = image.deviceIndependentSize();
    if (source.isEmpty())
        return {};
    // A very flat image, say 4000 by 10, would come out 120 by 0; at least one unit is kept each
    // way so that there is something to paint on.
    const QSize fitted = source.scaled(120, 72, Qt::KeepAspectRatio).toSize().expandedTo({1, 1});
    const qreal dpr = qApp->devicePixelRatio();
    // The pixmap is allocated in device pixels, 240 by 136 for a 120 by 68 thumbnail at a ratio of
    // 2; once the ratio is set, the painting below goes on in logical units.
    QPixmap thumbnail(fitted * dpr);
    thumbnail.setDevicePixelRatio(dpr);
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), QSizeF(fitted));
    QPainterPath clip;
    clip.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setClipPath(clip);
    painter.drawPixmap(frame, image, QRectF(image.rect()));
    // The border is drawn along the clip path itself, so clipping would cut away the outer half of
    // its stroke.
    painter.setClipping(false);
    painter.setPen(QPen(whiteAt(0.12), 1));
    painter.drawPath(clip);
    return thumbnail;
}

QString dictationModelName(const QString& id)
{
    for (const auto& option : DictationModelCatalog::options()) {
        if (option.id == id)
            return option.displayName;
    }
    // An id the catalogue does not list is shown as it stands, so the recording row still names
    // something.
    return id;
}

} // namespace

// Replaces each known placeholder wherever it occurs and leaves other braces alone. With the style
// name "formal", "Use a {tone} tone, {length}" becomes "Use a formal tone, concise".
QString expandQuickActionPlaceholders(const QString& prompt, const QString& styleName)
{
    QString expanded = prompt;
    expanded.replace(QStringLiteral("{style}"), styleName);
    expanded.replace(QStringLiteral("{tone}"), styleName);
    expanded.replace(QStringLiteral("{length}"), QStringLiteral("concise"));
    expanded.replace(QStringLiteral("{short}"), QStringLiteral("short and tight"));
    expanded.replace(QStringLiteral("{detailed}"), QStringLiteral("detailed but clear"));
    return expanded;
}

// Takes the style from the shared settings; the view passes the style of its own settings object
// to the other overload.
QString expandQuickActionPlaceholders(const QString& prompt)
{
    return expandQuickActionPlaceholders(
        prompt, displayName(SettingsManager::shared().dictationStyle()).toLower());
}

QString assistantModelMenuLabel(AIProvider provider, const QString& modelId)
{
    for (const auto& option : ModelCatalog::models(provider)) {
        if (option.id == modelId)
            return option.displayName;
    }
    // A model missing from the catalogue is labelled with its id, so the menu button is not left
    // blank.
    return modelId;
}

// The widgets of the view, kept out of the header.
class AssistantViewParts {
public:
    // Stays null when no source icon was given.
    QLabel* appIcon = nullptr;
    QLabel* appName = nullptr;
    MenuChip* modelButton = nullptr;
    QMenu* modelMenu = nullptr;
    QToolButton* translateButton = nullptr;
    CloseHoverButton* closeButton = nullptr;

    RoundedBox* sourceBox = nullptr;
    // Stays null in screenshot mode, which is how refresh() knows that the source box holds no
    // quote to update.
    QLabel* quoteText = nullptr;
    QuotedSelectionText quote;

    RoundedBox* instructionRow = nullptr;
    SparklesIcon* sparkles = nullptr;
    QLineEdit* field = nullptr;
    SymbolButton* dictationButton = nullptr;
    SymbolButton* sendButton = nullptr;

    QScrollArea* quickScroll = nullptr;
    QWidget* quickContent = nullptr;
    QVBoxLayout* quickLayout = nullptr;
    // In the order of quickActionsOnOffer(): row i carries the digit i + 1 for the first nine.
    QList<AssistantCommandRow*> rows;

    RoundedBox* recordingRow = nullptr;
    QLabel* recordingTime = nullptr;
    QLabel* recordingModel = nullptr;
    // Ticks once a second while recording, just to redraw the elapsed time.
    QTimer recordingClock;

    RoundedBox* transcribingBox = nullptr;

    RoundedBox* resultBox = nullptr;
    QScrollArea* resultScroll = nullptr;
    QLabel* resultLabel = nullptr;
    QPlainTextEdit* editor = nullptr;
    SymbolButton* editButton = nullptr;
    QWidget* editControls = nullptr;
    // Runs while an answer streams in; each tick redraws the label with the cursor bright or dim.
    QTimer cursorBlink;

    RoundedBox* errorBox = nullptr;
    QLabel* errorMessage = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* errorSettingsButton = nullptr;

    QWidget* actionBar = nullptr;
    ActivityIndicator* generatingIndicator = nullptr;
    QLabel* generatingLabel = nullptr;
    IslandButton* regenerateButton = nullptr;
    IslandButton* copyButton = nullptr;
    IslandButton* insertButton = nullptr;

    QLabel* accessibilityHelp = nullptr;

    QTimer focusTimer;
    // Set while the code fills the editor, so that textChanged is not taken for typing and written
    // back to the session.
    bool updatingEditor = false;
    // Set from a change of the model settings until the deferred rebuild, so that several changes
    // in one turn cause one rebuild.
    bool modelMenuRebuildPending = false;
    // The phase the last refresh() drew. Empty before the first one, so that the panel does not
    // fade in on opening.
    std::optional<PhaseKind> shownPhase;
};

AssistantView::AssistantView(AssistantSession& session, std::optional<QPixmap> sourceAppIcon,
                             bool needsAccessibility, std::optional<QPixmap> screenshot,
                             SettingsManager& settings,
                             std::unique_ptr<DictationRecorder> dictationRecorder,
                             std::unique_ptr<AssistantKeyboardMonitor> keyboardMonitor,
                             AccentGradient accentGradient, QWidget* parent)
    : QWidget(parent), m_session(&session), m_sourceAppIcon(std::move(sourceAppIcon)),
      m_needsAccessibility(needsAccessibility), m_screenshot(std::move(screenshot)),
      m_settings(settings), m_recorder(std::move(dictationRecorder)),
      m_keyboardMonitor(std::move(keyboardMonitor)), m_accentGradient(accentGradient),
      m_parts(std::make_unique<AssistantViewParts>())
{
    // Either helper may be passed empty; a default takes its place, so the rest of the class uses
    // both without null checks.
    if (!m_recorder)
        m_recorder = std::make_unique<DictationRecorder>();
    if (!m_keyboardMonitor)
        m_keyboardMonitor = std::make_unique<AssistantKeyboardMonitor>();
    // Held as a member and looked up at the click, so another function can be put in its place; an
    // empty one makes the button do nothing.
    openAccessibilitySettings = [] { return kestrelink::openAccessibilitySettings(); };

    auto& p = *m_parts;
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    auto* stack = new QVBoxLayout(this);
    // The side margins add up to the 64 that refresh() and updateResultHeight() take off the
    // view's width while their widgets have none yet; change them together.
    stack->setContentsMargins(32, 18, 32, 24);
    stack->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (m_sourceAppIcon) {
        p.appIcon = new QLabel;
        p.appIcon->setFixedSize(18, 18);
        p.appIcon->setScaledContents(true);
        p.appIcon->setPixmap(*m_sourceAppIcon);
        header->addWidget(p.appIcon);
    }
    p.appName = makeLabel({}, 12, QFont::Medium, whiteAt(0.5));
    p.appName->setObjectName(QStringLiteral("appName"));
    header->addWidget(p.appName);
    header->addStretch(1);

    p.modelButton = new MenuChip;
    p.modelButton->setObjectName(QStringLiteral("modelMenu"));
    p.modelButton->setFont(panelFont(11, QFont::Medium));
    p.modelButton->setFocusPolicy(buttonFocus);
    setTextColor(p.modelButton, whiteAt(0.7));
    p.modelButton->setToolTip(
        QStringLiteral("Model for assistant instructions. Dictation cleanup uses its own text model."));
    p.modelButton->setAccessibleName(QStringLiteral("Assistant model"));
    p.modelMenu = new QMenu(p.modelButton);
    p.modelButton->setMenu(p.modelMenu);
    header->addWidget(p.modelButton);

    p.translateButton = new QToolButton;
    p.translateButton->setObjectName(QStringLiteral("translateMenu"));
    p.translateButton->setAutoRaise(true);
    p.translateButton->setPopupMode(QToolButton::InstantPopup);
    p.translateButton->setFixedWidth(24);
    p.translateButton->setFocusPolicy(buttonFocus);
    p.translateButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    FocusRing::showOn(*p.translateButton, 6);
    p.translateButton->setAccessibleName(QStringLiteral("Translate"));
    p.translateButton->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("globe"), 13, whiteAt(0.55),
                                                        qApp->devicePixelRatio())));
    p.translateButton->setToolTip(QStringLiteral("Translate to another language"));
    auto* translateMenu = new QMenu(p.translateButton);
    for (const auto& [language, raw] : RawValueCases<TranslateLanguage>::cases) {
        if (language == TranslateLanguage::none)
            continue;
        // The copy is what the lambda below captures, as a structured binding cannot be captured
        // before C++20.
        const TranslateLanguage chosen = language;
        QAction* item = translateMenu->addAction(displayName(chosen));
        item->setData(QString::fromLatin1(raw));
        // The button is disabled while a request runs, but a menu opened before it started can
        // still deliver a choice; the check drops that one.
        connect(item, &QAction::triggered, this, [this, chosen] {
            if (m_session && !isBusy())
                m_session->run(translationInstruction(chosen), false);
        });
    }
    p.translateButton->setMenu(translateMenu);
    header->addWidget(p.translateButton);

    // The callback is looked up when the click comes, because the factory assigns it only after
    // the constructor has returned.
    p.closeButton = new CloseHoverButton([this] {
        if (onClose)
            onClose();
    });
    p.closeButton->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(p.closeButton);
    stack->addLayout(header);

    // Source box.
    if (m_screenshot) {
        p.sourceBox = new RoundedBox(blackAt(0.3), 8);
        p.sourceBox->setObjectName(QStringLiteral("screenshotBox"));
        auto* row = new QHBoxLayout(p.sourceBox);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(12);
        auto* image = new QLabel;
        image->setPixmap(screenshotThumbnail(*m_screenshot));
        image->setAccessibleName(QStringLiteral("Captured screen area"));
        row->addWidget(image);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(makeLabel(QStringLiteral("Captured area"), 12, QFont::Medium, whiteAt(0.75)));
        // The logical size is shown: a capture of 2400 by 1600 pixels with a ratio of 2 reads 1200
        // × 800.
        const QSizeF size = m_screenshot->deviceIndependentSize();
        auto* dimensions = makeLabel(QString::number(qint64(size.width())) + QStringLiteral(" × ") +
                                         QString::number(qint64(size.height())),
                                     11, QFont::Normal, whiteAt(0.4));
        dimensions->setFont(panelFont(11, QFont::Normal, true));
        dimensions->setObjectName(QStringLiteral("screenshotSize"));
        texts->addWidget(dimensions);
        row->addLayout(texts);
        row->addStretch(1);
        stack->addWidget(p.sourceBox);
    } else {
        p.sourceBox = new RoundedBox(blackAt(0.3), 8);
        p.sourceBox->setObjectName(QStringLiteral("quoteBox"));
        auto* row = new QHBoxLayout(p.sourceBox);
        // The two margins and the spacing, 30 together, are part of the 40 that refresh() takes
        // off the width before this box is laid out.
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        row->setAlignment(Qt::AlignTop);
        auto* symbolColumn = new QVBoxLayout;
        symbolColumn->setContentsMargins(0, 2, 0, 0);
        symbolColumn->addWidget(makeSymbol(QStringLiteral("text.quote"), 10, whiteAt(0.4)));
        symbolColumn->addStretch(1);
        row->addLayout(symbolColumn);
        p.quoteText = makeLabel({}, 12, QFont::Normal, whiteAt(0.55));
        p.quoteText->setObjectName(QStringLiteral("quoteText"));
        p.quoteText->setWordWrap(true);
        p.quoteText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        p.quoteText->setMinimumWidth(60);
        row->addWidget(p.quoteText, 1);
        stack->addWidget(p.sourceBox);
    }

    // Instruction row.
    p.instructionRow = new RoundedBox(blackAt(0.3), 10);
    p.instructionRow->setObjectName(QStringLiteral("instructionRow"));
    auto* instruction = new QHBoxLayout(p.instructionRow);
    instruction->setContentsMargins(14, 10, 14, 10);
    instruction->setSpacing(12);
    p.sparkles = new SparklesIcon(m_accentGradient);
    instruction->addWidget(p.sparkles);
    p.field = new QLineEdit;
    p.field->setObjectName(QStringLiteral("instructionField"));
    p.field->setFrame(false);
    p.field->setFont(panelFont(14));
    p.field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: white; }"));
    {
        QPalette palette = p.field->palette();
        palette.setColor(QPalette::PlaceholderText, whiteAt(0.35));
        palette.setColor(QPalette::Text, Qt::white);
        p.field->setPalette(palette);
    }
    p.field->setPlaceholderText(m_screenshot ? QStringLiteral("Ask anything about this capture…")
                                             : QStringLiteral("What would you like to change?"));
    // The placeholder is read as the field's description: the name says what the field is.
    p.field->setAccessibleName(QStringLiteral("Instruction"));
    // The filter sees the field's arrow keys for moveThroughQuickActions(), and its focus changes,
    // which refresh() turns into the row's outline.
    p.field->installEventFilter(this);
    connect(p.field, &QLineEdit::returnPressed, this, &AssistantView::submitInstruction);
    // This also fires when the code sets the text, so setInstruction() runs a full refresh()
    // before it returns if the text differs; submitInstruction() depends on its order for that
    // reason.
    connect(p.field, &QLineEdit::textChanged, this, [this] { refresh(); });
    instruction->addWidget(p.field, 1);
    // The field has no frame: its row shows where the focus is.
    FocusRing::showFor(*p.instructionRow, *p.field, 10);
    p.dictationButton = new SymbolButton(QStringLiteral("mic.circle.fill"), 20, whiteAt(0.55));
    p.dictationButton->setObjectName(QStringLiteral("dictationButton"));
    connect(p.dictationButton, &QAbstractButton::clicked, this, &AssistantView::toggleDictation);
    instruction->addWidget(p.dictationButton);
    p.sendButton = new SymbolButton(QStringLiteral("arrow.right.circle.fill"), 20, Qt::white);
    p.sendButton->setObjectName(QStringLiteral("sendButton"));
    p.sendButton->setGradient(m_accentGradient);
    p.sendButton->setAccessibleName(QStringLiteral("Send"));
    connect(p.sendButton, &QAbstractButton::clicked, this, &AssistantView::submitInstruction);
    instruction->addWidget(p.sendButton);
    stack->addWidget(p.instructionRow);

    // Quick actions.
    p.quickScroll = new QScrollArea;
    p.quickScroll->setObjectName(QStringLiteral("quickActionList"));
    p.quickScroll->setFrameShape(QFrame::NoFrame);
    p.quickScroll->setWidgetResizable(true);
    p.quickScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.quickScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    p.quickScroll->viewport()->setAutoFillBackground(false);
    // The rows are reached with the arrows from the field; the list itself only scrolls.
    p.quickScroll->setFocusPolicy(Qt::NoFocus);
    OverlayScrollbars::apply(p.quickScroll);
    p.quickContent = new QWidget;
    p.quickContent->setAutoFillBackground(false);
    p.quickLayout = new QVBoxLayout(p.quickContent);
    p.quickLayout->setContentsMargins(0, 0, 0, 0);
    p.quickLayout->setSpacing(quickActionRowSpacing);
    p.quickLayout->setAlignment(Qt::AlignTop);
    p.quickScroll->setWidget(p.quickContent);
    // The scroll area paints its content opaque unless told otherwise.
    p.quickContent->setAutoFillBackground(false);
    stack->addWidget(p.quickScroll);

    // Recording row.
    p.recordingRow = new RoundedBox(QColor::fromRgbF(1, 0, 0, 0.08f), 8);
    p.recordingRow->setObjectName(QStringLiteral("recordingRow"));
    auto* recording = new QHBoxLayout(p.recordingRow);
    recording->setContentsMargins(12, 8, 12, 8);
    recording->setSpacing(8);
    recording->addWidget(makeSymbol(QStringLiteral("waveform"), 12, QColor::fromRgbF(1, 0, 0, 0.8f)));
    p.recordingTime = makeLabel({}, 12, QFont::Medium, whiteAt(0.65));
    p.recordingTime->setObjectName(QStringLiteral("recordingTime"));
    recording->addWidget(p.recordingTime);
    recording->addStretch(1);
    p.recordingModel = makeLabel({}, 11, QFont::Normal, whiteAt(0.35));
    p.recordingModel->setObjectName(QStringLiteral("recordingModel"));
    recording->addWidget(p.recordingModel);
    stack->addWidget(p.recordingRow);
    p.recordingClock.setInterval(1000);
    connect(&p.recordingClock, &QTimer::timeout, this, [this] { refresh(); });

    // Transcribing.
    p.transcribingBox = new RoundedBox(blackAt(0.3), 8);
    p.transcribingBox->setObjectName(QStringLiteral("transcribingBox"));
    auto* transcribing = new QHBoxLayout(p.transcribingBox);
    transcribing->setContentsMargins(10, 10, 10, 10);
    transcribing->setSpacing(10);
    transcribing->addWidget(new ActivityIndicator);
    transcribing->addWidget(makeLabel(QStringLiteral("Transcribing..."), 12, QFont::Medium, whiteAt(0.6)));
    transcribing->addStretch(1);
    stack->addWidget(p.transcribingBox);

    // Result.
    p.resultBox = new RoundedBox(blackAt(0.3), 8);
    p.resultBox->setObjectName(QStringLiteral("resultBox"));
    auto* result = new QVBoxLayout(p.resultBox);
    result->setContentsMargins(10, 10, 10, 10);
    p.resultScroll = new QScrollArea;
    p.resultScroll->setFrameShape(QFrame::NoFrame);
    p.resultScroll->setWidgetResizable(true);
    p.resultScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.resultScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    p.resultScroll->viewport()->setAutoFillBackground(false);
    p.resultScroll->setFocusPolicy(Qt::NoFocus);
    OverlayScrollbars::apply(p.resultScroll);
    auto* resultContent = new QWidget;
    resultContent->setObjectName(QStringLiteral("output"));
    auto* resultContentLayout = new QVBoxLayout(resultContent);
    resultContentLayout->setContentsMargins(0, 0, 0, 0);
    p.resultLabel = makeLabel({}, 13, QFont::Normal, whiteAt(0.9));
    p.resultLabel->setObjectName(QStringLiteral("resultText"));
    p.resultLabel->setWordWrap(true);
    p.resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets eventFilter() see a double click on the answer, which opens the editor.
    p.resultLabel->installEventFilter(this);
    resultContentLayout->addWidget(p.resultLabel);
    // Shares the scroll area with the label; refresh() shows one of the two and hides the other.
    p.editor = new QPlainTextEdit;
    p.editor->setObjectName(QStringLiteral("resultEditor"));
    p.editor->setFont(panelFont(13));
    p.editor->setFrameShape(QFrame::NoFrame);
    p.editor->setMinimumHeight(80);
    p.editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: rgba(255, 255, 255, 8); color: white; border-radius: 6px; }"));
    OverlayScrollbars::apply(p.editor);
    // An answer has no use for tab characters: Tab goes on to Done and Cancel.
    p.editor->setTabChangesFocus(true);
    p.editor->setAccessibleName(QStringLiteral("Answer"));
    FocusRing::showOnView(*p.editor, 6);
    // Edits go to the session as they are typed, so copying and inserting use the edited text
    // without waiting for Done. Cancel therefore has to put the old text back.
    connect(p.editor, &QPlainTextEdit::textChanged, this, [this] {
        auto& parts = *m_parts;
        if (parts.updatingEditor)
            return;
        m_editableResult = parts.editor->toPlainText();
        if (m_session)
            m_session->setOutput(m_editableResult);
    });
    resultContentLayout->addWidget(p.editor);
    p.resultScroll->setWidget(resultContent);
    // setWidget() switches the background fill on for its widget, so it is switched off again
    // afterwards.
    resultContent->setAutoFillBackground(false);
    result->addWidget(p.resultScroll);
    // This button and the edit controls are children of the box but in no layout: they float over
    // the answer's top right corner, and eventFilter() moves them when the box changes size.
    p.editButton = new SymbolButton(QStringLiteral("pencil"), 11, whiteAt(0.5), p.resultBox);
    p.editButton->setObjectName(QStringLiteral("editButton"));
    p.editButton->setToolTip(QStringLiteral("Edit"));
    p.editButton->setAccessibleName(QStringLiteral("Edit"));
    connect(p.editButton, &QAbstractButton::clicked, this, &AssistantView::beginEditing);
    p.editControls = new RoundedBox(blackAt(0.6), 6, p.resultBox);
    auto* editRow = new QHBoxLayout(p.editControls);
    editRow->setContentsMargins(6, 6, 6, 6);
    editRow->setSpacing(8);
    auto* doneButton = makeSystemButton(QStringLiteral("Done"), 11);
    doneButton->setObjectName(QStringLiteral("editDoneButton"));
    setTextColor(doneButton, whiteAt(0.7));
    connect(doneButton, &QAbstractButton::clicked, this, &AssistantView::finishEditing);
    editRow->addWidget(doneButton);
    auto* cancelButton = makeSystemButton(QStringLiteral("Cancel"), 11);
    cancelButton->setObjectName(QStringLiteral("editCancelButton"));
    setTextColor(cancelButton, whiteAt(0.7));
    connect(cancelButton, &QAbstractButton::clicked, this, &AssistantView::cancelEditing);
    editRow->addWidget(cancelButton);
    p.resultBox->installEventFilter(this);
    stack->addWidget(p.resultBox);
    p.cursorBlink.setInterval(600);
    connect(&p.cursorBlink, &QTimer::timeout, this, [this] { outputDidChange(); });

    // Error.
    p.errorBox = new RoundedBox(QColor::fromRgbF(1, 0, 0, 0.08f), 8);
    p.errorBox->setObjectName(QStringLiteral("errorBox"));
    auto* error = new QVBoxLayout(p.errorBox);
    error->setContentsMargins(10, 10, 10, 10);
    error->setSpacing(8);
    auto* errorLine = new QHBoxLayout;
    errorLine->setSpacing(8);
    errorLine->addWidget(makeSymbol(QStringLiteral("xmark.octagon.fill"), 12, QColor::fromRgbF(1, 0, 0, 0.8f)));
    p.errorMessage = makeLabel({}, 12, QFont::Normal, whiteAt(0.8));
    p.errorMessage->setObjectName(QStringLiteral("errorMessage"));
    p.errorMessage->setWordWrap(true);
    errorLine->addWidget(p.errorMessage, 1);
    error->addLayout(errorLine);
    auto* errorButtons = new QHBoxLayout;
    errorButtons->setSpacing(10);
    p.retryButton = makeSystemButton(QStringLiteral("Retry"), 12);
    p.retryButton->setObjectName(QStringLiteral("retryButton"));
    connect(p.retryButton, &QAbstractButton::clicked, this, [this] {
        if (m_session)
            m_session->regenerate();
    });
    errorButtons->addWidget(p.retryButton);
    p.errorSettingsButton = makeSystemButton(QStringLiteral("Open Settings"), 12);
    p.errorSettingsButton->setObjectName(QStringLiteral("errorSettingsButton"));
    connect(p.errorSettingsButton, &QAbstractButton::clicked, this, [this] {
        if (onOpenSettings)
            onOpenSettings();
    });
    errorButtons->addWidget(p.errorSettingsButton);
    errorButtons->addStretch(1);
    error->addLayout(errorButtons);
    stack->addWidget(p.errorBox);

    // Action bar.
    p.actionBar = new QWidget;
    p.actionBar->setObjectName(QStringLiteral("actionBar"));
    auto* actions = new QHBoxLayout(p.actionBar);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    p.generatingIndicator = new ActivityIndicator;
    actions->addWidget(p.generatingIndicator);
    p.generatingLabel = makeLabel(QStringLiteral("Generating…"), 11, QFont::Normal, whiteAt(0.4));
    actions->addWidget(p.generatingLabel);
    actions->addStretch(1);
    p.regenerateButton = new IslandButton(IslandButton::Style::quiet, PlatformTexts::assistantRegenerateTitle());
    p.regenerateButton->setObjectName(QStringLiteral("regenerateButton"));
    connect(p.regenerateButton, &QAbstractButton::clicked, this, [this] {
        if (m_session)
            m_session->regenerate();
    });
    actions->addWidget(p.regenerateButton);
    p.copyButton = new IslandButton(IslandButton::Style::quiet, PlatformTexts::assistantCopyTitle());
    p.copyButton->setObjectName(QStringLiteral("copyButton"));
    connect(p.copyButton, &QAbstractButton::clicked, this, &AssistantView::copyResult);
    actions->addWidget(p.copyButton);
    p.insertButton = new IslandButton(IslandButton::Style::prominent, PlatformTexts::assistantInsertTitle());
    p.insertButton->setObjectName(QStringLiteral("insertButton"));
    connect(p.insertButton, &QAbstractButton::clicked, this, &AssistantView::insertResult);
    actions->addWidget(p.insertButton);
    stack->addWidget(p.actionBar);

    // Status line: a hairline, 10 of space, then the line itself.
    auto* status = new QVBoxLayout;
    status->setSpacing(0);
    auto* hairline = new RoundedBox(whiteAt(0.1), 0);
    hairline->setFixedHeight(1);
    status->addWidget(hairline);
    status->addSpacing(10);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(7);
    QPushButton* statusButton = nullptr;
    // Decided once, when the view is built: access granted while the panel is open does not change
    // this line.
    if (m_needsAccessibility) {
        statusRow->addWidget(makeSymbol(QStringLiteral("exclamationmark.shield"), 11,
                                        QColor::fromRgbF(1, 0.584f, 0, 0.8f)));
        statusRow->addWidget(makeLabel(QStringLiteral("Allow Accessibility to capture and insert text"),
                                       11, QFont::Normal, whiteAt(0.55)));
        statusButton = makeTextButton(QStringLiteral("Open Settings ↗"), 11,
                                      QColor::fromRgbF(1, 0.584f, 0, 0.85f));
        connect(statusButton, &QAbstractButton::clicked, this, [this] {
            if (!openAccessibilitySettings)
                return;
            // On failure the error text appears below the line. Showing the label asks for a new
            // layout, which in turn reports the greater height to the host.
            auto opened = openAccessibilitySettings();
            if (!opened) {
                m_parts->accessibilityHelp->setText(opened.error());
                m_parts->accessibilityHelp->show();
            }
        });
    } else {
        statusRow->addWidget(makeSymbol(QStringLiteral("checkmark.circle"), 11,
                                        QColor::fromRgbF(0.204f, 0.78f, 0.349f, 0.7f)));
        statusRow->addWidget(makeLabel(QStringLiteral("Ready to capture and insert text"), 11,
                                       QFont::Normal, whiteAt(0.55)));
        statusButton = makeTextButton(QStringLiteral("Settings"), 11, whiteAt(0.55));
        connect(statusButton, &QAbstractButton::clicked, this, [this] {
            if (onOpenSettings)
                onOpenSettings();
        });
    }
    statusButton->setObjectName(QStringLiteral("statusButton"));
    statusRow->addStretch(1);
    statusRow->addSpacing(8);
    statusRow->addWidget(statusButton);
    status->addLayout(statusRow);
    p.accessibilityHelp = makeLabel({}, 11, QFont::Normal, whiteAt(0.55));
    p.accessibilityHelp->setObjectName(QStringLiteral("accessibilityHelp"));
    p.accessibilityHelp->setWordWrap(true);
    p.accessibilityHelp->hide();
    status->addSpacing(4);
    status->addWidget(p.accessibilityHelp);
    stack->addLayout(status);
    // Space the host gives beyond the reported height stays below the content.
    stack->addStretch(1);

    // Shortcuts of the panel.
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> run) {
        auto* item = new QShortcut(keys, this);
        // The keys work only while the focus is in this view or one of its children, so other
        // windows of the application keep them.
        item->setContext(Qt::WidgetWithChildrenShortcut);
        connect(item, &QShortcut::activated, this, std::move(run));
    };
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (onClose)
            onClose();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        // click() refuses a disabled button but not a hidden one, so the visibility has to be
        // asked for here.
        if (m_parts->regenerateButton->isVisible() && m_parts->regenerateButton->isEnabled())
            m_parts->regenerateButton->click();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] {
        if (m_parts->copyButton->isVisible() && m_parts->copyButton->isEnabled())
            copyResult();
    });
    // The Return key and the keypad's Enter are different keys to Qt, so each needs its own
    // shortcut.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        shortcut(QKeySequence(Qt::CTRL | key), [this] {
            if (m_parts->insertButton->isVisible() && m_parts->insertButton->isEnabled())
                insertResult();
        });
    }

    // The field gets the focus some time after the view appears; disappear() stops the timer, so a
    // panel that has closed meanwhile does not ask for it.
    p.focusTimer.setSingleShot(true);
    connect(&p.focusTimer, &QTimer::timeout, this, [this] { m_parts->field->setFocus(Qt::OtherFocusReason); });

    // Observing the session, the settings and the recorder.
    connect(&session, &AssistantSession::phaseChanged, this, &AssistantView::phaseDidChange);
    connect(&session, &AssistantSession::outputChanged, this, &AssistantView::outputDidChange);
    connect(&session, &AssistantSession::selectedTextChanged, this, &AssistantView::refresh);
    // Other properties need no rebuild but still a refresh(): the recording row, for one, shows
    // the selected dictation model.
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == QLatin1String("quickActions"))
            rebuildQuickActions();
        else if (property == QLatin1String("selectedProvider") ||
                 property == QLatin1String("assistantModel") ||
                 property == QLatin1String("selectedModel"))
            refreshModelMenu();
        refresh();
    });
    connect(m_recorder.get(), &DictationRecorder::isRecordingChanged, this, [this](bool recording) {
        if (recording)
            m_parts->recordingClock.start();
        else
            m_parts->recordingClock.stop();
        refresh();
    });
    connect(m_recorder.get(), &DictationRecorder::startedAtChanged, this, &AssistantView::refresh);

    rebuildQuickActions();
    // This sets the label now but the items only in a later turn; the direct call after it fills
    // the menu at once, so that it is not empty until then.
    refreshModelMenu();
    rebuildModelMenuItems();
    outputDidChange();
    refresh();
}

AssistantView::~AssistantView()
{
    // Done here for a view deleted while shown: once ~QWidget() hides it, the hideEvent() of this
    // class is no longer reached. The members that disappear() uses are still whole at this point.
    if (m_appeared)
        disappear();
    // The widgets go before the recorder and the session stop talking to this view.
    m_recorder->disconnect(this);
    // The presenter made the session a child of this view, so it dies later, in the base class.
    // Still connected, a signal sent in between would run a slot on members already destroyed.
    if (m_session)
        m_session->disconnect(this);
    m_settings.disconnect(this);
}

// Recording is a state of the recorder and not a phase, so this can be false while the microphone
// is on; code that cares asks the recorder as well.
bool AssistantView::isBusy() const
{
    if (!m_session)
        return false;
    const PhaseKind kind = m_session->phase().kind;
    return kind == PhaseKind::transcribing || kind == PhaseKind::streaming;
}

QString AssistantView::instruction() const
{
    return m_parts->field->text();
}

void AssistantView::setInstruction(const QString& text)
{
    m_parts->field->setText(text);
}

// The one source for the rows, the digits and the list's height. They must agree, or a digit would
// run an action other than the one beside its badge.
QList<QuickAction> AssistantView::quickActionsOnOffer() const
{
    return m_screenshot ? screenshotQuickActions() : m_settings.quickActions();
}

// How many rows the list has room for, not how many there are: three of the configured actions,
// with the rest reached by scrolling, or the whole screenshot list. It shrinks to one while
// recording, during a request and beside an answer.
int AssistantView::visibleQuickActionRows() const
{
    const PhaseKind kind = m_session ? m_session->phase().kind : PhaseKind::composing;
    // After a failure the user chooses again: the whole list is back, not one row.
    if ((kind != PhaseKind::composing && kind != PhaseKind::error) || m_recorder->isRecording())
        return 1;
    return m_screenshot ? int(screenshotQuickActions().size()) : 3;
}

// With five actions and room for three this is 42 * 3 + 4 * 2 = 134, and 42 for a single row. With
// no actions it is 0, and refresh() hides the list.
int AssistantView::quickActionListHeight() const
{
    const int n = qMin(int(quickActionsOnOffer().size()), visibleQuickActionRows());
    if (n <= 0)
        return 0;
    return quickActionRowHeight * n + quickActionRowSpacing * (n - 1);
}

// The answer gets 140 instead of 200 when a quote, a capture or the accessibility notice is part
// of the panel; what does not fit scrolls.
int AssistantView::resultMaximumHeight() const
{
    const bool selectionShown = m_session && m_session->selectedText().has_value();
    return selectionShown || m_screenshot || m_needsAccessibility ? 140 : 200;
}

// What Copy and Insert hand on. For a selection that is the output as it is; for a capture it is
// the trimmed part before a line of three dashes. An output of "A blue chart", that line and
// further text gives "A blue chart". Without the line the whole output is returned.
QString AssistantView::resultText() const
{
    if (!m_session)
        return {};
    const QString& output = m_session->output();
    if (!m_screenshot)
        return output;
    const qsizetype separator = output.indexOf(outputSeparator);
    if (separator < 0)
        return output;
    return output.left(separator).trimmed();
}

bool AssistantView::canCopyOrInsert() const
{
    // Only a non-empty result: in screenshot mode the output can start with the separator,
    // and acting on that would wipe the clipboard or insert nothing.
    return m_session && m_session->phase().kind == PhaseKind::done && !m_session->output().isEmpty() &&
           !resultText().isEmpty();
}

// Sends the trimmed text but remembers it as typed, so that a failed request gives back exactly
// what stood in the field. Blank text is not sent and stays where it is.
void AssistantView::submitInstruction()
{
    const QString trimmed = instruction().trimmed();
    if (trimmed.isEmpty() || !m_session)
        return;
    // Emptied first: a request that fails at once gives the text back to the field.
    const QString typed = instruction();
    m_sentInstruction.clear(); // an earlier request's text must not come back for this one
    setInstruction(QString());
    // Set after the field is emptied, because that change runs refresh(), which in the error phase
    // would put the text straight back. From here refresh() restores it on an error, and
    // phaseDidChange() forgets it once a phase such as done is reached.
    m_sentInstruction = typed;
    m_session->refine(trimmed);
}

// Shared by the rows and the digit keys. The expanded prompt stays in the field, where the user
// can read and alter it; with the field filled the badges go away and further digits are typed as
// text. As it never leaves the field, nothing is kept for restoring.
void AssistantView::runQuickAction(const QuickAction& action)
{
    if (isBusy() || !m_session)
        return;
    const QString expanded = expandQuickActionPlaceholders(
        action.prompt, displayName(m_settings.dictationStyle()).toLower());
    setInstruction(expanded);
    m_session->run(expanded, true);
}

void AssistantView::toggleDictation()
{
    if (m_recorder->isRecording())
        stopDictation();
    else
        startDictation();
}

void AssistantView::startDictation()
{
    if (isBusy())
        return;
    m_parts->field->clearFocus();
    // The lambda works on the session alone, through a QPointer, and never on the view, so the
    // answer may come when either has gone.
    QPointer<AssistantSession> session = m_session;
    m_recorder->start(QString(), [session](const DictationRecorder::StartResult& result) {
        if (!result && session) {
            qCWarning(Logger::app()) << "Dictated instruction could not start";
            session->fail(result.error().description(), false);
        }
    });
}

// Recording stops even when the session has gone. The model is read now, so one chosen while the
// file is still being finished counts for the next dictation and not for this one. Without a file
// there is nothing to transcribe, and the session fails with a message instead.
void AssistantView::stopDictation()
{
    const std::optional<QString> file = m_recorder->stop();
    if (!m_session)
        return;
    if (!file) {
        m_session->fail(errorDescription(DictationError::noAudioCaptured), false);
        return;
    }
    // The file is finished off this thread; it is read once it is whole.
    m_recorder->whenFinished([session = m_session, file = *file, model = m_settings.selectedDictationModel()] {
        if (session)
            session->transcribeDictation(file, model);
    });
}

void AssistantView::beginEditing()
{
    if (!m_session)
        return;
    // The text cancelEditing() goes back to. A copy is needed because each edit overwrites the
    // session's output.
    m_resultBeforeEditing = m_session->output();
    m_editableResult = m_resultBeforeEditing;
    m_isEditingResult = true;
    auto& p = *m_parts;
    p.updatingEditor = true;
    p.editor->setPlainText(m_editableResult);
    p.updatingEditor = false;
    // Comes before setFocus(): it makes the editor visible, and a hidden widget cannot take the
    // focus yet.
    refresh();
    p.editor->setFocus(Qt::OtherFocusReason);
}

// Nothing is saved here, as the session has received each edit already; this only swaps the editor
// for the label.
void AssistantView::finishEditing()
{
    m_isEditingResult = false;
    refresh();
}

// Goes back in one step to the text beginEditing() kept, however many edits the session has taken
// since.
void AssistantView::cancelEditing()
{
    if (m_session)
        m_session->setOutput(m_resultBeforeEditing);
    m_editableResult = m_resultBeforeEditing;
    m_isEditingResult = false;
    outputDidChange();
    refresh();
}

void AssistantView::copyResult()
{
    if (!canCopyOrInsert())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(resultText());
}

void AssistantView::insertResult()
{
    if (!canCopyOrInsert())
        return;
    if (onInsert)
        onInsert(resultText());
}

// Decides for the key monitor whether a press is a quick-action digit. True consumes it, so the
// digit is not typed; false lets it go on to its widget. With four actions on offer, key 4 runs
// the fourth, while key 5 types a 5.
bool AssistantView::handleKeyDown(QKeyEvent* event, QWidget* window)
{
    QWidget* keyWindow = QApplication::activeWindow();
    if (!window)
        window = keyWindow;
    // The press must be headed for the active window and that window must be a notch panel;
    // otherwise a digit typed into another window of the application would start an action here.
    if (!window || window != keyWindow || !qobject_cast<NotchPanel*>(window))
        return false;
    if (isBusy())
        return false;
    // With text in the field a digit belongs to that text. Repeats of a held key are left out, so
    // that holding one down cannot start an action.
    if (!instruction().isEmpty() || event->isAutoRepeat())
        return false;
    const std::optional<int> digit = AssistantKeyboardMonitor::digitForKeyCode(event->nativeScanCode());
    const QList<QuickAction> actions = quickActionsOnOffer();
    // The digit is 1 to 9 if there is one, so after this check digit - 1 is a valid index, and an
    // empty list lets every digit through.
    if (!digit || *digit > actions.size())
        return false;
    runQuickAction(actions.at(*digit - 1));
    return true;
}

void AssistantView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appeared)
        appear();
}

void AssistantView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example when the window is minimised:
    // recording and request go on, and m_appeared stays set so that the next show does not start
    // everything again.
    if (m_appeared && !event->spontaneous())
        disappear();
}

void AssistantView::appear()
{
    m_appeared = true;
    // The handler captures the view; disappear() stops the monitor, which drops the handler,
    // before the view is destroyed.
    m_keyboardMonitor->start([this](QKeyEvent* event, QWidget* window) {
        return handleKeyDown(event, window);
    });
    m_parts->focusTimer.start(m_focusDelay);
    scheduleHeightReport();
}

void AssistantView::disappear()
{
    // Cleared first, so that neither a hide event nor the destructor runs these steps a second
    // time.
    m_appeared = false;
    m_parts->focusTimer.stop();
    m_parts->field->clearFocus();
    // The recording is cancelled and not stopped through stopDictation(), so nothing is
    // transcribed for a panel that has gone.
    m_recorder->cancel();
    m_keyboardMonitor->stop();
    if (m_session)
        m_session->cancel();
}

bool AssistantView::event(QEvent* event)
{
    // A layout request means that some content changed its size, so the height is reported anew.
    // After a resize refresh() waits one turn, until the layout has given the quote label its new
    // width, to which the text is shortened.
    if (event->type() == QEvent::LayoutRequest)
        scheduleHeightReport();
    else if (event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { refresh(); });
    return QWidget::event(event);
}

bool AssistantView::eventFilter(QObject* watched, QEvent* event)
{
    auto& p = *m_parts;
    // Arrow keys come first and for any watched widget; moveThroughQuickActions() itself turns
    // down those that are neither the field nor a row.
    if (event->type() == QEvent::KeyPress && moveThroughQuickActions(watched, *static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == p.field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        refresh();
    } else if (watched == p.resultLabel && event->type() == QEvent::MouseButtonDblClick) {
        if (m_session && m_session->phase().kind == PhaseKind::done && !m_isEditingResult) {
            // Consumed below, or the label would also select the word under the pointer.
            beginEditing();
            return true;
        }
    } else if (watched == p.resultBox && event->type() == QEvent::Resize) {
        // Keeps the button 8 from the right and top edges: in a box 576 wide, a button 20 wide
        // goes to x = 548.
        p.editButton->move(p.resultBox->width() - 8 - p.editButton->width(), 8);
        p.editControls->adjustSize();
        p.editControls->move(p.resultBox->width() - 6 - p.editControls->width(), 6);
        // This may resize the very box whose resize is being handled, so it waits until the event
        // is over.
        QTimer::singleShot(0, this, [this] { updateResultHeight(); });
    }
    return QWidget::eventFilter(watched, event);
}

void AssistantView::phaseDidChange()
{
    if (!m_session)
        return;
    const PhaseKind kind = m_session->phase().kind;
    // A new answer is on its way, so editing the old one ends; otherwise the editor would keep its
    // text out of step with the stream.
    if (kind == PhaseKind::transcribing || kind == PhaseKind::streaming)
        m_isEditingResult = false;
    // Only a new phase settles the text that was sent: an output change on the way to a
    // failure (the old answer cleared) comes while the panel still shows the phase before.
    if (kind != PhaseKind::error && kind != PhaseKind::transcribing && kind != PhaseKind::streaming)
        m_sentInstruction.clear();
    // Needed even if the output is the same, because the label's form depends on the phase: rich
    // text with a cursor while streaming, selectable plain text otherwise.
    outputDidChange();
    refresh();
}

// Redraws the answer. It runs for new output, for a new phase and on each tick of the cursor
// timer, so it has to give the same result when nothing has changed.
void AssistantView::outputDidChange()
{
    if (!m_session)
        return;
    auto& p = *m_parts;
    const QString& output = m_session->output();
    // While the user edits, m_editableResult follows the editor, whose changes come back here
    // through the session.
    if (!m_isEditingResult)
        m_editableResult = output;
    if (m_session->phase().kind == PhaseKind::streaming) {
        // Starting a running timer would begin its interval again with each piece of output.
        if (!p.cursorBlink.isActive())
            p.cursorBlink.start();
        // Even and odd 0.6 s steps since the start of 2001 give the cursor's two opacities.
        constexpr qint64 referenceDateMs = 978307200000;
        // The clock decides and not a toggle, since redraws also come with each piece of output
        // and would make a toggle flicker. At 1200 ms after the reference the step is 2 and the
        // opacity 0.9; at 1800 ms it is 3 and 0.15.
        const qint64 step = (QDateTime::currentMSecsSinceEpoch() - referenceDateMs) / 600;
        const double cursorOpacity = step % 2 == 0 ? 0.9 : 0.15;
        const QColor accent = appAccentColor();
        p.resultLabel->setTextFormat(Qt::RichText);
        p.resultLabel->setTextInteractionFlags(Qt::NoTextInteraction);
        // Escaping shows tags in the answer as text, and pre-wrap keeps its line breaks and runs
        // of spaces. The arg() calls belong to the last literal only, so a "%1" in the answer is
        // left alone. The alpha comes out as 229 or 38.
        p.resultLabel->setText(
            QStringLiteral("<span style=\"white-space: pre-wrap;\">") + output.toHtmlEscaped() +
            QStringLiteral("</span><span style=\"font-weight: bold; color: rgba(%1, %2, %3, %4);\">▌</span>")
                .arg(accent.red())
                .arg(accent.green())
                .arg(accent.blue())
                .arg(int(cursorOpacity * 255)));
    } else {
        p.cursorBlink.stop();
        p.resultLabel->setTextFormat(Qt::PlainText);
        p.resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        p.resultLabel->setText(output);
    }
    refresh();
    // The scroll bar's range grows only when the layout has taken in the new text, so the jump to
    // the end waits one turn.
    QTimer::singleShot(0, this, [this] {
        QScrollBar* bar = m_parts->resultScroll->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

// Fits the result box to what it shows, from 80 up to resultMaximumHeight(); longer text scrolls
// inside. refresh() calls it after deciding between editor and label, and eventFilter() after the
// box was resized.
void AssistantView::updateResultHeight()
{
    auto& p = *m_parts;
    // Before the first layout the viewport may have no width; it is then estimated from the
    // view's, less 64 for the outer margins and 20 for the box's own: 640 gives 556.
    const int inner = p.resultScroll->viewport()->width() > 0 ? p.resultScroll->viewport()->width()
                                                               : qMax(0, width() - 64 - 20);
    int content = 0;
    // isVisibleTo() answers for the box alone, so the choice is right even while the whole view is
    // not on screen yet.
    if (p.editor->isVisibleTo(p.resultBox)) {
        // A plain text document gives its height in lines, hence the factor: ten lines of 17 make
        // 170, plus 12 is 182.
        content = qMax(80, int(p.editor->document()->size().height() *
                               QFontMetrics(p.editor->font()).lineSpacing()) + 12);
    } else {
        // A negative value means that the label has no height for a given width; its size hint is
        // used then.
        content = p.resultLabel->heightForWidth(qMax(1, inner));
        if (content < 0)
            content = p.resultLabel->sizeHint().height();
    }
    // The 20 are the box's top and bottom margins. Content of 90 gives 110, and content of 300
    // gives 200, or 140 beside a quote.
    const int height = qBound(80, content + 20, resultMaximumHeight());
    // Setting only a changed height ends the circle in which this resizes the box and the box's
    // resize calls this again.
    if (p.resultBox->height() != height || p.resultBox->minimumHeight() != height)
        p.resultBox->setFixedHeight(height);
}

// Moves the focus between the field and the rows; true means that the key is used up. Down in the
// field goes to the first row and Up on the first row goes back to the field.
bool AssistantView::moveThroughQuickActions(QObject* watched, const QKeyEvent& key)
{
    auto& p = *m_parts;
    const bool sideways = key.key() == Qt::Key_Left || key.key() == Qt::Key_Right;
    // Arrows on the keypad carry the keypad modifier and count as plain ones. With any other
    // modifier the key keeps its usual meaning.
    if ((key.modifiers() & ~Qt::KeypadModifier) || (key.key() != Qt::Key_Down && key.key() != Qt::Key_Up && !sideways))
        return false;
    QList<AssistantCommandRow*> reachable;
    for (AssistantCommandRow* row : std::as_const(p.rows)) {
        // isVisibleTo() does not mind clipping, so rows scrolled out of the list are reachable
        // too. During a request the rows are disabled and none is.
        if (row->isEnabled() && row->isVisibleTo(this))
            reachable.append(row);
    }
    const qsizetype at = reachable.indexOf(watched);
    // The field has no place in the list, so its index is -1; any other widget with that index
    // keeps its keys.
    if (watched != p.field && at < 0)
        return false;
    // The list runs up and down: a button's own handling of Left and Right would hand the focus
    // to the next stop of the window, wherever that is. The field moves its cursor.
    if (sideways)
        return watched != p.field;
    const bool down = key.key() == Qt::Key_Down;
    // With three rows, Down on the second gives the third, and Down on the third gives null, which
    // leaves the focus where it is. Up in the field also gives null and is left to the field.
    QWidget* next = nullptr;
    if (watched == p.field)
        next = down && !reachable.isEmpty() ? reachable.first() : nullptr;
    else if (down)
        next = at + 1 < reachable.size() ? reachable.at(at + 1) : nullptr;
    else
        next = at > 0 ? static_cast<QWidget*>(reachable.at(at - 1)) : p.field;
    if (!next)
        return watched != p.field; // the list's ends hold the focus
    // The rows are no Tab stops (Tab goes from the field to its buttons): the arrows reach them.
    next->setFocus(Qt::OtherFocusReason);
    // A row reached by key may lie outside the visible part of the list, so it is scrolled into
    // view.
    if (next != p.field)
        p.quickScroll->ensureWidgetVisible(next, 0, 0);
    return true;
}

// Replaces all rows. New ones start enabled, so a refresh() has to follow to bring them in line
// with the phase; both callers see to that.
void AssistantView::rebuildQuickActions()
{
    auto& p = *m_parts;
    // Deleting a row also takes it out of the layout. The list is cleared right after, before
    // refresh() could walk the dead pointers.
    for (AssistantCommandRow* row : std::as_const(p.rows))
        delete row;
    p.rows.clear();
    const QList<QuickAction> actions = quickActionsOnOffer();
    for (int i = 0; i < actions.size(); ++i) {
        const QuickAction action = actions.at(i);
        // Digits go to the first nine actions, just as the key monitor knows only 1 to 9; the
        // tenth has no digit but can still be clicked.
        const std::optional<int> shortcut = i < 9 ? std::optional<int>(i + 1) : std::nullopt;
        auto* row = new AssistantCommandRow(action, shortcut, instruction().isEmpty(),
                                            [this, action] { runQuickAction(action); });
        // Keeps Tab and clicks from giving the row the focus; an explicit setFocus() still works,
        // and the arrow keys use it.
        row->setFocusPolicy(Qt::NoFocus);
        row->installEventFilter(this);
        p.quickLayout->addWidget(row);
        p.rows.append(row);
    }
}

void AssistantView::refreshModelMenu()
{
    auto& p = *m_parts;
    const AIProvider provider = m_settings.selectedProvider();
    const QString current = m_settings.assistantModel();
    p.modelButton->setLabel(assistantModelMenuLabel(provider, current));
    // The items are rebuilt later: this runs while a chosen item is still delivering its
    // trigger, and clearing the menu now would delete that item under its own signal.
    if (p.modelMenuRebuildPending)
        return;
    p.modelMenuRebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_parts->modelMenuRebuildPending = false;
        rebuildModelMenuItems();
    });
}

void AssistantView::rebuildModelMenuItems()
{
    auto& p = *m_parts;
    const AIProvider provider = m_settings.selectedProvider();
    const QString current = m_settings.assistantModel();
    // The menu owns its actions, so this deletes the old items along with their connections.
    p.modelMenu->clear();
    QAction* heading = p.modelMenu->addAction(displayName(provider));
    heading->setEnabled(false);
    for (const auto& option : ModelCatalog::models(provider)) {
        QAction* item = p.modelMenu->addAction(option.displayName);
        item->setData(option.id);
        // A current model that is not in the catalogue leaves every item without a mark, while the
        // button still shows its id.
        if (option.id == current)
            item->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("checkmark"), 12,
                                                   p.modelMenu->palette().color(QPalette::Text))));
        item->setCheckable(false);
        const QString id = option.id;
        // Only the setting is written; its change signal leads back to refreshModelMenu(), which
        // updates the label and has the mark moved.
        connect(item, &QAction::triggered, this, [this, id] { m_settings.setAssistantModel(id); });
    }
    p.modelMenu->addSeparator();
    QAction* providerSettings = p.modelMenu->addAction(QStringLiteral("Provider settings…"));
    connect(providerSettings, &QAction::triggered, this, [this] {
        if (onOpenSettings)
            onOpenSettings();
    });
}

int AssistantView::quotedSelectionShortenings() const
{
    return m_parts->quote.shortenings();
}

// Sets each widget from the present state and toggles nothing, so it may run at any time and as
// often as needed. It can also nest: changing the field's text below emits textChanged, which
// calls it again.
void AssistantView::refresh()
{
    if (!m_session)
        return;
    auto& p = *m_parts;
    const PhaseKind kind = m_session->phase().kind;
    const bool busy = isBusy();
    const bool recording = m_recorder->isRecording();
    const bool instructionEmpty = instruction().isEmpty();

    p.appName->setText(m_session->sourceAppName().value_or(QStringLiteral("Kestrelink")));
    p.modelButton->setEnabled(!busy);
    p.translateButton->setEnabled(!busy);

    if (p.quoteText) {
        const std::optional<QString>& selected = m_session->selectedText();
        p.sourceBox->setVisible(selected.has_value());
        if (selected) {
            p.quoteText->setToolTip(QString());
            // Before the first layout the label may have no width; the estimate takes off 64 for
            // the outer margins and 40 inside the box, so 640 gives 536.
            const int quoteWidth = p.quoteText->width() > 0 ? p.quoteText->width()
                                                            : qMax(1, width() - 64 - 40);
            const QString shown = p.quote.text(*selected, p.quoteText->font(), quoteWidth);
            // Setting the same text again could ask for another layout, and that for another
            // height report.
            if (p.quoteText->text() != shown)
                p.quoteText->setText(shown);
        }
    }

    p.sparkles->setBrightness(kind == PhaseKind::streaming ? 0.15 : 0);
    const bool focused = p.field->hasFocus();
    if (focused)
        p.instructionRow->setOutline(whiteAt(0.32), whiteAt(0.16));
    else
        p.instructionRow->setOutline(whiteAt(0.12), whiteAt(0.04));
    p.dictationButton->setSymbol(recording ? QStringLiteral("stop.circle.fill") : QStringLiteral("mic.circle.fill"),
                                 recording ? QColor::fromRgbF(1, 0.231f, 0.188f, 0.9f) : whiteAt(0.55));
    p.dictationButton->setToolTip(recording ? QStringLiteral("Stop dictation") : QStringLiteral("Start dictation"));
    p.dictationButton->setAccessibleName(p.dictationButton->toolTip());
    // Stays usable while recording whatever the phase, because this button is what stops the
    // recording.
    p.dictationButton->setEnabled(recording || !busy);
    p.sendButton->setVisible(!instructionEmpty);

    // The badges follow the test in handleKeyDown(): with text in the field a digit is typed and
    // runs nothing, so none is offered.
    for (AssistantCommandRow* row : std::as_const(p.rows)) {
        row->setShowShortcut(instructionEmpty);
        row->setEnabled(!busy);
    }
    p.quickScroll->setFixedHeight(quickActionListHeight());
    p.quickScroll->setVisible(quickActionListHeight() > 0);

    p.recordingRow->setVisible(recording);
    if (recording) {
        const QDateTime started = m_recorder->startedAt();
        // A start time ahead of the clock, as after the clock was set back, counts as 0 seconds,
        // and so does an invalid one. 125 seconds read 2:05.
        const qint64 seconds =
            started.isValid() ? qMax<qint64>(0, started.msecsTo(QDateTime::currentDateTime()) / 1000) : 0;
        p.recordingTime->setText(QStringLiteral("Recording %1:%2")
                                     .arg(seconds / 60)
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0')));
        p.recordingModel->setText(dictationModelName(m_settings.selectedDictationModel()));
    }

    // Stored before the early return below, because setInstruction() there runs a nested
    // refresh(), which must find the error phase already shown.
    const std::optional<PhaseKind> previous = p.shownPhase;
    p.shownPhase = kind;
    // A request may fail before it shows any other phase (one refused at once after an earlier
    // failure): the text sent is what decides, not the phase before.
    if (kind == PhaseKind::error && instructionEmpty && !m_sentInstruction.isEmpty()) {
        // What the user typed is not lost to a failed request; sending it again is one key.
        // The field's change draws the panel again, with the text in place.
        setInstruction(std::exchange(m_sentInstruction, QString()));
        // The nested refresh() has drawn everything but saw no change of phase, so the fade starts
        // here. On the first drawing there is none.
        if (previous)
            fadeInPhaseArea();
        return;
    }
    p.transcribingBox->setVisible(kind == PhaseKind::transcribing);
    const bool showsResult = kind == PhaseKind::streaming || kind == PhaseKind::done;
    p.resultBox->setVisible(showsResult);
    // Editing counts only beside a finished answer, so a flag left over in another phase cannot
    // bring up the editor.
    const bool editing = kind == PhaseKind::done && m_isEditingResult;
    p.editor->setVisible(editing);
    p.resultLabel->setVisible(!editing);
    p.editButton->setVisible(kind == PhaseKind::done && !m_isEditingResult);
    p.editControls->setVisible(editing);
    // The button overlaps the scroll area, its sibling, and has to lie on top to be seen and
    // clicked.
    if (p.editButton->isVisibleTo(p.resultBox))
        p.editButton->raise();
    if (editing) {
        // Placed here as well as in eventFilter(), since starting to edit need not resize the box.
        p.editControls->adjustSize();
        p.editControls->move(p.resultBox->width() - 6 - p.editControls->width(), 6);
        p.editControls->raise();
    }
    p.errorBox->setVisible(kind == PhaseKind::error);
    if (kind == PhaseKind::error) {
        p.errorMessage->setText(m_session->phase().error.message);
        // Only a request that reached a provider can be sent again.
        p.retryButton->setVisible(m_session->canRegenerate());
        p.errorSettingsButton->setVisible(m_session->phase().error.isAPIKeyError);
    }

    // The bar is there from the start of the stream; its buttons stay disabled until the answer is
    // done.
    p.actionBar->setVisible(showsResult);
    p.generatingIndicator->setVisible(kind == PhaseKind::streaming);
    p.generatingLabel->setVisible(kind == PhaseKind::streaming);
    const bool done = kind == PhaseKind::done;
    p.regenerateButton->setEnabled(done && !m_session->output().isEmpty() && m_session->canRegenerate());
    p.copyButton->setEnabled(canCopyOrInsert());
    p.insertButton->setEnabled(canCopyOrInsert());

    // Comes after the visibility is set, because the fade looks for the box that is now visible;
    // the height below likewise depends on whether the editor or the label shows.
    if (previous && *previous != kind)
        fadeInPhaseArea();
    updateResultHeight();
    scheduleHeightReport();
}

void AssistantView::fadeInPhaseArea()
{
    auto& p = *m_parts;
    QWidget* area = nullptr;
    for (QWidget* candidate : {static_cast<QWidget*>(p.transcribingBox), static_cast<QWidget*>(p.resultBox),
                               static_cast<QWidget*>(p.errorBox)}) {
        // The three boxes belong to different phases, so at most one is visible here; while
        // composing there is none, and nothing fades.
        if (candidate->isVisibleTo(this))
            area = candidate;
    }
    // An effect still in place means that an earlier fade is running; it is left to finish.
    if (!area || area->graphicsEffect())
        return;
    auto* effect = new QGraphicsOpacityEffect(area);
    area->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", area);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Removing the effect deletes it and lets the box paint directly again. Left in place, it
    // would make the check above refuse later fades.
    connect(animation, &QPropertyAnimation::finished, area, [area] { area->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Layout requests come in bursts; the flag turns those of one turn into a single report, made
// after the layout has settled.
void AssistantView::scheduleHeightReport()
{
    if (m_heightReportPending)
        return;
    m_heightReportPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the report, so that a change of layout caused by it can schedule the next
        // one.
        m_heightReportPending = false;
        reportContentHeight();
    });
}

void AssistantView::reportContentHeight()
{
    QLayout* stack = layout();
    if (!stack)
        return;
    const int width = this->width();
    // Wrapped labels make the height depend on the width, so it is asked for the width the view
    // has; without a width the size hint has to do.
    const qreal height = stack->hasHeightForWidth() && width > 0 ? stack->totalHeightForWidth(width)
                                                                 : stack->totalSizeHint().height();
    // qFuzzyCompare() works relative to its arguments and is of no use around zero; adding 1 to
    // both avoids that.
    if (qFuzzyCompare(height + 1, m_reportedHeight + 1))
        return;
    // Stored before the callback, so that a report brought about by the host's own resizing finds
    // the height unchanged and ends there.
    m_reportedHeight = height;
    if (onContentHeightChange)
        onContentHeightChange(height);
}

} // namespace kestrelink
