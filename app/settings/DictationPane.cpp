/*
 * Lays out the dictation settings page and fills it from the settings and a pane model. The
 * constructor builds the widgets once; whatever can change later is written by `refresh` alone.
 * Controls write to the settings, or through the model for the choice of transcription model, and
 * the model's `changed` signal leads back to `refresh`. The state of the provider's key is looked
 * up at the start and again whenever the application becomes active.
 */
#include "app/settings/DictationPane.h"

#include "app/settings/ChoiceRow.h"
#include "app/ui/SettingsForm.h"
#include "app/settings/StatusLabel.h"
#include "app/settings/ToggleSwitch.h"
#include "app/ui/ActivityIndicator.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/DictationMicrophonePanel.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/DictationPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/shortcuts/ShortcutVocabulary.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrelink {

// The settings, the keychain and the activation object are used without a test, so they must be
// there once `withDefaults` has run. The audio devices, the AI service and the theme picker are
// optional, and their parts of the page are left out without them. The settings must outlive the
// page, which keeps using them.
DictationPane::DictationPane(const SettingsPageServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(withDefaults(services))
{
    SettingsManager& settings = *m_services.settings;
    m_model = new DictationPaneModel(settings, *m_services.keychain, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsForm(this);
    layout->addWidget(m_form);

    // Microphone & shortcut.
    SettingsSection* microphone = m_form->addSection(QStringLiteral("Microphone & shortcut"));
    QWidget* shortcutRow = SettingsStyle::row();
    // The cast is not checked: it relies on `SettingsStyle::row` laying its widgets out in a
    // `QHBoxLayout`.
    auto* shortcutLine = static_cast<QHBoxLayout*>(shortcutRow->layout());
    shortcutLine->setSpacing(8);
    shortcutLine->addWidget(SettingsStyle::symbol(QStringLiteral("keyboard"), 15, whiteAt(0.85)), 0, Qt::AlignVCenter);
    m_shortcut = new QLabel;
    shortcutLine->addWidget(m_shortcut, 1);
    microphone->addRow(shortcutRow);
    QLabel* hint = SettingsStyle::caption(
        QStringLiteral("Press once to start dictation, then again to stop. Change your shortcut in General."));
    SettingsStyle::setTextColor(hint, SettingsStyle::secondaryText());
    QWidget* hintRow = SettingsStyle::row();
    hintRow->layout()->addWidget(hint);
    microphone->addRow(hintRow);
    if (m_services.audioDevices && m_services.ai) {
        m_microphone = new DictationMicrophonePanel(*m_services.ai, settings, *m_services.audioDevices,
                                                    m_services.motion);
        QWidget* panelRow = SettingsStyle::row();
        panelRow->layout()->addWidget(m_microphone);
        microphone->addRow(panelRow);
    }

    // Dictation.
    m_cleanupSection = m_form->addSection(QStringLiteral("Dictation"));
    auto* cleanupLabel = new QLabel(QStringLiteral("Polish dictation with AI"));
    m_cleanup = new ToggleSwitch(cleanupLabel->text());
    m_cleanupSection->addLabeledRow(cleanupLabel, m_cleanup);
    // The switch writes straight to the settings, which is why `refresh` has to silence it while
    // setting its state.
    connect(m_cleanup, &ToggleSwitch::toggled, &settings, &SettingsManager::setDictationCleanupEnabled);

    // Picker, description and example sit in one widget, so that `refresh` can hide them together
    // while polishing is off.
    m_styleRow = new QWidget;
    auto* styleColumn = new QVBoxLayout(m_styleRow);
    styleColumn->setContentsMargins(0, 0, 0, 0);
    styleColumn->setSpacing(6);
    auto* pickerLine = new QHBoxLayout;
    auto* styleLabel = new QLabel(QStringLiteral("Style"));
    m_style = new QComboBox;
    m_style->setAccessibleName(styleLabel->text());
    styleLabel->setBuddy(m_style);
    for (const DictationStyle style : allCases<DictationStyle>())
        m_style->addItem(displayName(style), rawValue(style));
    pickerLine->addWidget(styleLabel, 1);
    pickerLine->addWidget(m_style);
    styleColumn->addLayout(pickerLine);
    m_description = SettingsStyle::callout(QString());
    SettingsStyle::setTextColor(m_description, SettingsStyle::secondaryText());
    styleColumn->addWidget(m_description);
    auto* exampleBlock = new QVBoxLayout;
    exampleBlock->setContentsMargins(0, 8, 0, 8);
    exampleBlock->setSpacing(6);
    QLabel* exampleTitle = SettingsStyle::caption(QStringLiteral("Example"));
    exampleTitle->setFont(panelFont(11, QFont::DemiBold));
    SettingsStyle::setTextColor(exampleTitle, SettingsStyle::secondaryText());
    exampleBlock->addWidget(exampleTitle);
    QLabel* spoken = SettingsStyle::callout(DictationPaneModel::spokenExample());
    SettingsStyle::setTextColor(spoken, SettingsStyle::secondaryText());
    exampleBlock->addWidget(spoken);
    m_example = SettingsStyle::callout(QString());
    exampleBlock->addWidget(m_example);
    styleColumn->addLayout(exampleBlock);
    m_cleanupSection->addRow(m_styleRow);
    // `activated` comes only from the user, so `refresh` can move the picker without saving
    // anything. Data that names no known style is ignored.
    connect(m_style, &QComboBox::activated, this, [this, &settings](int index) {
        if (const auto style = fromRawValue<DictationStyle>(m_style->itemData(index).toString()))
            settings.setDictationStyle(*style);
    });

    // Transcription model.
    SettingsSection* models = m_form->addSection(QStringLiteral("Transcription Model"));
    // Kept in the catalog's order, the order on screen, for the arrow keys; `m_modelRows` finds
    // the same rows by model id.
    QList<QAbstractButton*> modelRows;
    for (const DictationModelOption& option : DictationModelCatalog::options()) {
        auto* row = new ChoiceRow(option.displayName);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new QLabel(option.displayName, row));
        QLabel* detail = SettingsStyle::caption(option.detail, row);
        SettingsStyle::setTextColor(detail, SettingsStyle::secondaryText());
        texts->addWidget(detail);
        row->content()->addLayout(texts, 1);
        // Has to come after the texts have been added to the row.
        row->finishContent();
        // The click handler runs long after the loop has ended, so it holds its own copy of the id
        // and no reference to `option`.
        const QString id = option.id;
        // A click does not move a `ChoiceRow`'s mark by itself. The `refresh` after the selection
        // does, by comparing each row with the stored model.
        connect(row, &ChoiceRow::clicked, this, [this, id] {
            m_model->selectModel(id);
            refresh();
        });
        models->addRow(row);
        m_modelRows[id] = row;
        modelRows.append(row);
    }
    // One Tab stop, at the chosen model; the arrows move and choose.
    new ExclusiveChoiceKeys(modelRows, this);
    models->setFooter(QStringLiteral("Used only for voice-to-text. After transcription, any AI cleanup or "
                                     "speak-to-edit uses your text model selected on the AI Provider page."));

    // The key of the transcription model's provider.
    m_keySection = m_form->addSection(QStringLiteral(" Key"));
    QWidget* statusValue = new QWidget;
    auto* statusLine = new QHBoxLayout(statusValue);
    statusLine->setContentsMargins(0, 0, 0, 0);
    // The label and the progress indicator share one place, and `refresh` shows exactly one of
    // them.
    m_keyStatus = new StatusLabel(statusValue);
    m_keyProgress = new ActivityIndicator(statusValue);
    statusLine->addWidget(m_keyStatus);
    statusLine->addWidget(m_keyProgress);
    m_keySection->addLabeledRow(new QLabel(QStringLiteral("Status")), statusValue);

    // The factory is called once for each page, and without it the whole section is missing.
    if (m_services.makeRecordingThemePicker) {
        SettingsSection* bar = m_form->addSection(QStringLiteral("Recording bar"));
        QWidget* row = SettingsStyle::row();
        row->layout()->addWidget(m_services.makeRecordingThemePicker());
        bar->addRow(row);
        bar->setFooter(PlatformTexts::recordingBarFooter());
    }

    // Connected before the first look-up of the key, so that a change it reports is not lost. The
    // direct `refresh` below fills the page even if no signal comes.
    connect(m_model, &DictationPaneModel::changed, this, &DictationPane::refresh);
    connect(m_services.activation, &ApplicationActivation::becameActive, m_model,
            &DictationPaneModel::refreshTranscriptionKeyStatus);
    m_model->refreshTranscriptionKeyStatus();
    refresh();
}

DictationPane::~DictationPane() = default;

// Rewrites the page's changing parts from the current values, whatever the cause of the call, so
// it must not set off any saving itself.
void DictationPane::refresh()
{
    const SettingsManager& settings = *m_services.settings;
    m_shortcut->setText(shortcutDisplayText(settings.dictationHotkeyKeyCode(), settings.dictationHotkeyModifiers()));

    const bool cleanup = settings.dictationCleanupEnabled();
    const DictationStyle style = settings.dictationStyle();
    {
        // Setting the switch would emit `toggled` and write the value back to the settings. The
        // block ends with the braces, so the user's own clicks still get through.
        const QSignalBlocker blocker(m_cleanup);
        m_cleanup->setChecked(cleanup);
    }
    m_styleRow->setVisible(cleanup);
    // Each style was added with its raw value as data, so the search finds the stored one.
    m_style->setCurrentIndex(m_style->findData(rawValue(style)));
    m_description->setText(subtitle(style));
    m_example->setText(DictationPaneModel::styleExample(style));
    m_cleanupSection->setFooter(m_model->cleanupFooter());

    // At most one row matches. A stored model that the catalog does not list leaves all rows
    // unmarked.
    for (auto& [id, row] : m_modelRows)
        row->setSelected(id == settings.selectedDictationModel());

    m_keySection->setVisible(m_model->showsKeySection());
    m_keySection->headerLabel()->setText(m_model->keySectionHeader());
    m_keySection->setFooter(m_model->keySectionFooter());
    // There are three states: no value means the answer is not known yet and shows the progress
    // indicator, true shows "Key saved" in green, and false shows "Missing" in orange.
    const std::optional<bool> hasKey = m_model->hasTranscriptionKey();
    m_keyProgress->setVisible(!hasKey);
    m_keyStatus->setVisible(hasKey.has_value());
    // `hasKey` may only be read when it holds a value; until then the label is hidden and keeps
    // its old contents.
    if (hasKey) {
        const QColor color = systemColor(*hasKey ? SystemColor::green : SystemColor::orange);
        m_keyStatus->setStatus(*hasKey ? QStringLiteral("key.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                               color, *hasKey ? QStringLiteral("Key saved") : QStringLiteral("Missing"), color);
    }
}

} // namespace kestrelink
