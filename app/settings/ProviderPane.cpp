/*
 * Builds the page where a provider is chosen, its key stored and its connection tried.
 * ProviderPaneModel holds the keys and the list of providers, SetupAudioSession the test; clicks
 * call into them, and their changed signals run refresh() and refreshConnectionTest(), which write
 * the state into the widgets. The two sides meet at m_testedProvider: a finished key write clears
 * that provider's old test outcome, and a key failure brings up its section. A request to enter a
 * key waits in m_keyEntry until the page is visible and its field can take the focus.
 */
#include "app/settings/ProviderPane.h"

#include "app/capture/SetupAudioSession.h"
#include "app/settings/ChoiceRow.h"
#include "app/settings/ModelChoiceBlock.h"
#include "app/settings/ProviderKeyRequests.h"
#include "app/ui/AccessiblePopups.h"
#include "app/ui/SettingsForm.h"
#include "app/settings/StatusLabel.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/MenuFocus.h"
#include "app/ui/RevealWhenShown.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"
#include "core/ai/AIServiceError.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsManager.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace kestrelink {

namespace {

// The on-device provider's own symbol names another desktop's logo; this one draws a chip.
QString providerSymbol(AIProvider provider)
{
    return provider == AIProvider::appleOnDevice ? QStringLiteral("cpu") : iconName(provider);
}

// The widgets under `root` that Tab stops at, in the window's Tab order; with `anyFocus`, also
// those that take the focus another way (the members of a group that is one Tab stop).
QList<QWidget*> tabStopsUnder(QWidget* root, bool anyFocus = false)
{
    QList<QWidget*> stops;
    QWidget* widget = root;
    // The chain is a ring through the whole window; once round is enough.
    for (int step = 0; step < 10000; ++step) {
        widget = widget->nextInFocusChain();
        // Back at root, the ring is complete. The step limit just bounds the walk in case root
        // does not come round.
        if (!widget || widget == root)
            break;
        // TabFocus is one bit of the policy: StrongFocus contains it and counts, while ClickFocus
        // does not and counts only with anyFocus. Nothing else is looked at, so hidden and
        // disabled widgets are listed too.
        const bool takesFocus = anyFocus ? widget->focusPolicy() != Qt::NoFocus : (widget->focusPolicy() & Qt::TabFocus);
        if (root->isAncestorOf(widget) && takesFocus)
            stops.append(widget);
    }
    return stops;
}

// A block made after the page joins the end of the window's Tab order: it goes where it is
// drawn, after the last stop of `section` outside it.
void placeInTabOrder(QWidget* block, QWidget* section)
{
    // The stops come in Tab order, so the last one outside the block that the loop meets is the
    // one the block has to follow.
    QWidget* previous = nullptr;
    for (QWidget* stop : tabStopsUnder(section)) {
        if (stop != block && !block->isAncestorOf(stop))
            previous = stop;
    }
    // With no other stop in the section there is nothing to follow, and the order stays as it is.
    if (!previous)
        return;
    // Every member of a group goes in order, so that whichever holds its one Tab stop is in place.
    for (QWidget* stop : tabStopsUnder(block, true)) {
        // Each member is chained to the one before it: after a stop P, the members A, B and C give
        // the calls (P, A), (A, B) and (B, C).
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

QPushButton* smallButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(panelFont(11));
    return button;
}

} // namespace

QString ProviderPane::sampleText()
{
    return QStringLiteral("Please send the updated version this afternoon.");
}

QString ProviderPane::sampleInstruction()
{
    return QStringLiteral("Make this clearer and fix grammar. Return only the rewritten sentence.");
}

ProviderPane::ProviderPane(const SettingsPageServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(withDefaults(services))
{
    // The settings, the keychain and the AI service are dereferenced here without a check, so
    // withDefaults() has to leave all three set.
    SettingsManager& settings = *m_services.settings;
    m_model = new ProviderPaneModel(settings, *m_services.keychain, m_services.onDeviceAvailability,
                                    m_services.providerPage, this);
    m_connectionTest = std::make_unique<SetupAudioSession>(*m_services.ai, settings, m_services.connectionTest);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsForm(this);
    layout->addWidget(m_form);

    // Every provider gets a section now, even one that will stay hidden, because refresh() looks
    // each of them up with at(), which throws for a missing entry. The radios are gathered in the
    // same order, for the arrow keys.
    QList<QAbstractButton*> radios;
    for (const AIProvider provider : allCases<AIProvider>()) {
        addProviderSection(provider);
        radios.append(m_sections.at(provider).radio);
    }

    m_addSection = m_form->addSection();
    m_addProvider = new QToolButton;
    m_addProvider->setText(QStringLiteral("Add Provider"));
    m_addProvider->setAccessibleName(m_addProvider->text());
    m_addProvider->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("plus"), 12, whiteAt(0.85), devicePixelRatioF())));
    m_addProvider->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addProvider->setPopupMode(QToolButton::InstantPopup);
    m_addProvider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* addMenu = new QMenu(m_addProvider);
    addMenu->setAccessibleName(m_addProvider->text());
    moveFocusIntoMenuWhenOpened(*addMenu);
    m_addProvider->setMenu(addMenu);
    listPopupsInAccessibilityTree();
    QWidget* addRow = SettingsStyle::row();
    addRow->layout()->addWidget(m_addProvider);
    m_addSection->addRow(addRow);

    addConnectionTestSection();
    // This section has no rows; it is there to carry the footer.
    m_form->addSection()->setFooter(PlatformTexts::providerKeysFooter());

    connect(m_model, &ProviderPaneModel::changed, this, &ProviderPane::refresh);
    connect(m_connectionTest.get(), &SetupAudioSession::changed, this, &ProviderPane::refreshConnectionTest);
    // A test speaks for one provider and one model, so a change of either stops it and drops its
    // result.
    connect(&settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == QLatin1String("selectedProvider") || property == QLatin1String("selectedModel"))
            resetConnectionTest();
    });
    connect(m_services.activation, &ApplicationActivation::becameActive, m_model,
            &ProviderPaneModel::refreshOnActivation);
    // Comes before the radios are grouped, so that the chosen one is already marked by then.
    refresh();
    // The providers are one choice: one Tab stop, at the chosen one, and the arrows choose.
    new ExclusiveChoiceKeys(radios, this);
    refreshConnectionTest();
    m_model->refreshOnAppear();
    // A request may have been made before this page existed, so it is taken right here; the page
    // is not visible yet, and the focus follows in showEvent(). Later requests arrive through the
    // signal.
    if (ProviderKeyRequests* requests = m_services.keyRequests) {
        if (const std::optional<AIProvider> provider = requests->take())
            showKeyEntry(*provider);
        connect(requests, &ProviderKeyRequests::requested, this, [this, requests] {
            // take() hands a request out once. A page that is not visible leaves it in place, so
            // that the page shown next can still take it.
            if (!isVisible())
                return;
            if (const std::optional<AIProvider> provider = requests->take())
                showKeyEntry(*provider);
        });
    }
}

ProviderPane::~ProviderPane() = default;

void ProviderPane::showKeyEntry(AIProvider provider)
{
    // A provider that needs no key has no key field. Letting it through would have focusKeyEntry()
    // call setFocus() on a null pointer.
    if (!requiresAPIKey(provider))
        return;
    // The section has to be listed before its field can be used, as refresh() hides the sections
    // of providers that the model does not list.
    m_model->addProvider(provider);
    m_keyEntry = provider;
    // Otherwise m_keyEntry keeps the provider until showEvent().
    if (isVisible())
        focusKeyEntry();
}

void ProviderPane::focusKeyEntry()
{
    if (!m_keyEntry)
        return;
    QLineEdit* field = m_sections.at(*m_keyEntry).keyField;
    // Used up here, so showing the page again later does not pull the focus back to this field.
    m_keyEntry.reset();
    field->setFocus(Qt::OtherFocusReason);
    // Remembered beyond this call so that refresh() can scroll to the field again while stored
    // keys are still coming in.
    m_revealedField = field;
    revealKeyEntry();
}

// The queued call runs once control is back in the event loop, and Qt drops it if the page is
// destroyed before that.
void ProviderPane::revealKeyEntry()
{
    // Once the page has laid out the section that has just shown up; again as the stored keys
    // come in and list their sections above it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_revealedField && m_revealedField->isVisible())
                m_form->ensureWidgetVisible(m_revealedField);
            // When loading is over, the field is forgotten, so later refreshes leave the scroll
            // position to the user.
            if (!m_model->isLoadingKeys())
                m_revealedField.clear();
        },
        Qt::QueuedConnection);
}

// Covers a key of any provider, whether or not it is the selected one. keyWritingChanged() is
// emitted when refresh() sees this answer change.
bool ProviderPane::isWritingKey() const
{
    return m_model->isWritingAnyKey();
}

// Serves a request that came while the page was hidden. Without one, focusKeyEntry() returns at
// once and the focus is left alone.
void ProviderPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    focusKeyEntry();
}

// Looks for the section whose key field got the key press. Both Return and the keypad's Enter
// count; other events go on to the base class.
bool ProviderPane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            for (const auto& section : m_sections) {
                if (section.second.keyField == watched) {
                    // click() does nothing on a disabled button, so Return during a running write
                    // starts no second save, yet the key press is still swallowed.
                    section.second.save->click();
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A spontaneous hide comes from the window system, for example when the window is minimised, and
// leaves a running test alone. Only a hide made by the program itself cancels it.
void ProviderPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // No test outlives the screen that started it; its last result and message stay.
    if (!event->spontaneous())
        m_connectionTest->cancel();
}

// Fills a ProviderSection and files it in m_sections at the end. With a key, the field, its
// buttons and its marks are set; without one, onDeviceStatus is set instead and the others are
// not. refreshSection() picks its branch by comparing with appleOnDevice, so that test and
// requiresAPIKey() must agree for every provider, or it would use pointers that were not set.
void ProviderPane::addProviderSection(AIProvider provider)
{
    ProviderSection parts;
    parts.section = m_form->addSection();
    const QString name = displayName(provider);

    QWidget* header = SettingsStyle::row();
    // The cast is unchecked: it relies on SettingsStyle::row() giving its widget a QHBoxLayout.
    auto* headerLine = static_cast<QHBoxLayout*>(header->layout());
    parts.radio = new ChoiceRow(QStringLiteral("Use ") + name);
    parts.radio->finishContent();
    connect(parts.radio, &ChoiceRow::clicked, this, [this, provider] {
        m_model->selectProvider(provider);
        // Called directly as well, so the radios match the settings even if the model reports no
        // change.
        refresh();
    });
    headerLine->addWidget(parts.radio, 0, Qt::AlignVCenter);
    auto* icon = SettingsStyle::symbol(providerSymbol(provider), 16, whiteAt(0.85));
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    headerLine->addWidget(icon, 0, Qt::AlignVCenter);
    parts.name = new QLabel(name);
    headerLine->addWidget(parts.name, 0, Qt::AlignVCenter);
    headerLine->addStretch(1);
    parts.status = new StatusLabel;
    headerLine->addWidget(parts.status, 0, Qt::AlignVCenter);
    parts.section->addRow(header);

    if (requiresAPIKey(provider)) {
        parts.enterKey = SettingsStyle::caption(QStringLiteral("Enter API key"));
        parts.enterKey->setWordWrap(false);
        SettingsStyle::setTextColor(parts.enterKey, systemColor(SystemColor::orange));
        headerLine->addWidget(parts.enterKey, 0, Qt::AlignVCenter);
        parts.remove = smallButton(QStringLiteral("Remove"), header);
        parts.remove->setAccessibleName(QStringLiteral("Remove ") + name + QStringLiteral(" key"));
        headerLine->addWidget(parts.remove, 0, Qt::AlignVCenter);
        connect(parts.remove, &QPushButton::clicked, this, [this, provider] { m_model->removeKey(provider); });

        auto* keyBlock = new QWidget;
        auto* keyColumn = new QVBoxLayout(keyBlock);
        keyColumn->setContentsMargins(0, 2, 0, 2);
        keyColumn->setSpacing(6);
        auto* fieldLine = new QHBoxLayout;
        fieldLine->setSpacing(8);
        parts.keyField = new QLineEdit(keyBlock);
        parts.keyField->setEchoMode(QLineEdit::Password);
        parts.keyField->setPlaceholderText(QStringLiteral("API key"));
        parts.keyField->setAccessibleName(name + QStringLiteral(" API key"));
        // textEdited is emitted for the user's typing but not for setText(), so what
        // refreshSection() writes into the field does not return to the model as input.
        connect(parts.keyField, &QLineEdit::textEdited, this,
                [this, provider](const QString& text) { m_model->setAPIKey(provider, text); });
        fieldLine->addWidget(parts.keyField, 1);
        parts.save = smallButton(QStringLiteral("Save"), keyBlock);
        parts.save->setAccessibleName(QStringLiteral("Save ") + name + QStringLiteral(" key"));
        connect(parts.save, &QPushButton::clicked, this, [this, provider] { m_model->saveKey(provider); });
        // Return saves, and goes no further: in a dialog it would also press the default button.
        parts.keyField->installEventFilter(this);
        fieldLine->addWidget(parts.save);
        parts.savedMark = SettingsStyle::symbol(QStringLiteral("checkmark.circle.fill"), 14,
                                                systemColor(SystemColor::green), keyBlock);
        parts.savedMark->setAccessibleName(QStringLiteral("Saved"));
        fieldLine->addWidget(parts.savedMark);
        keyColumn->addLayout(fieldLine);

        auto* messageLine = new QHBoxLayout;
        parts.saveFailed = SettingsStyle::caption(QString(), keyBlock);
        SettingsStyle::setTextColor(parts.saveFailed, StatusColor::red());
        revealWhenShown(*m_form, *parts.saveFailed);
        messageLine->addWidget(parts.saveFailed);
        messageLine->addStretch(1);
        parts.getKey = SettingsStyle::link(QStringLiteral("Get API Key"), keyBlock);
        connect(parts.getKey, &QPushButton::clicked, this,
                [this, provider] { m_services.openURL(apiKeyURL(provider)); });
        messageLine->addWidget(parts.getKey);
        keyColumn->addLayout(messageLine);
        parts.section->addRow(keyBlock);
    } else {
        QWidget* statusRow = SettingsStyle::row();
        auto* statusLine = static_cast<QHBoxLayout*>(statusRow->layout());
        const bool available = isAvailable(m_model->onDeviceAvailability());
        statusLine->addWidget(SettingsStyle::symbol(
                                  available ? QStringLiteral("checkmark.shield.fill")
                                            : QStringLiteral("exclamationmark.triangle.fill"),
                                  16, systemColor(available ? SystemColor::green : SystemColor::orange)),
                              0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        parts.onDeviceStatus = SettingsStyle::subheadline(QString());
        texts->addWidget(parts.onDeviceStatus);
        QLabel* detail = SettingsStyle::caption(PlatformTexts::onDeviceProviderDetail(available));
        SettingsStyle::setTextColor(detail, SettingsStyle::secondaryText());
        texts->addWidget(detail);
        statusLine->addLayout(texts, 1);
        // No settings button: no desktop settings page turns an on-device text model on.
        parts.section->addRow(statusRow);
    }

    // Stays empty and hidden until refreshSection() puts a ModelChoiceBlock into it.
    parts.modelRow = SettingsStyle::row();
    parts.modelRow->hide();
    parts.section->addRow(parts.modelRow);
    m_sections[provider] = parts;
}

// Sets the texts that stay the same. The description is filled in by refresh(), as it names the
// selected provider, and refreshConnectionTest() decides which button and which outcome are
// visible.
void ProviderPane::addConnectionTestSection()
{
    SettingsSection* test = m_form->addSection(QStringLiteral("Check selected provider"));
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_testDescription = SettingsStyle::callout(QString(), block);
    SettingsStyle::setTextColor(m_testDescription, SettingsStyle::secondaryText());
    column->addWidget(m_testDescription);
    auto* buttons = new QHBoxLayout;
    m_testButton = new QPushButton(QStringLiteral("Test connection"), block);
    // Named as what it does while its text says it is checking.
    m_testButton->setAccessibleName(m_testButton->text());
    connect(m_testButton, &QPushButton::clicked, this, &ProviderPane::runConnectionTest);
    buttons->addWidget(m_testButton);
    m_cancelTest = new QPushButton(QStringLiteral("Cancel"), block);
    connect(m_cancelTest, &QPushButton::clicked, this, [this] { m_connectionTest->cancel(); });
    buttons->addWidget(m_cancelTest);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_verified = new StatusLabel(block);
    // The success line has one fixed text, so it is set once here; the failure line gets its text
    // with each error.
    m_verified->setStatus(QStringLiteral("checkmark.circle.fill"), StatusColor::mint(),
                          QStringLiteral("Connection verified for this provider and model"), StatusColor::mint());
    column->addWidget(m_verified);
    m_failure = new StatusLabel(block);
    column->addWidget(m_failure);
    test->addRow(block);
    revealWhenShown(*m_form, *m_verified);
    revealWhenShown(*m_form, *m_failure);
}

void ProviderPane::runConnectionTest()
{
    // Noted before the test starts, so whatever the test reports finds it set. The outcome is
    // judged by this provider and not by the one selected when it arrives.
    m_testedProvider = m_services.settings->selectedProvider();
    m_connectionTest->testRewrite(sampleText(), sampleInstruction());
}

// Replaces just the error whose text equals that of the missing key. For any other error it
// returns no value, and the caller shows the error's own words.
std::optional<QString> ProviderPane::keyTestFailure(const QString& error, AIProvider provider)
{
    // The provider layer's words send the user to Settings, where this page already is. A
    // refused key reads as it does everywhere else: one condition, one text.
    if (error == AIServiceError::noAPIKey().errorDescription())
        return QStringLiteral("No API key for %1 yet. Enter it above, then choose Save.").arg(displayName(provider));
    return std::nullopt;
}

void ProviderPane::resetConnectionTest()
{
    // Stops a running test first, then clears the result.
    m_connectionTest->cancel();
    m_connectionTest->clearResult();
}

// Rewrites the page from the model and the settings. It runs after each change the model reports
// and keeps little of its own, so the order in which changes come in does not matter.
void ProviderPane::refresh()
{
    const QList<AIProvider> listed = m_model->listedProviders();
    for (const AIProvider provider : allCases<AIProvider>()) {
        // Hidden sections are refreshed as well, so one that gets listed later needs no separate
        // set-up.
        m_sections.at(provider).section->setVisible(listed.contains(provider));
        refreshSection(provider);
    }
    // Sections may just have appeared above the field, so it is scrolled into view again.
    if (m_revealedField)
        revealKeyEntry();

    const QList<AIProvider> addable = m_model->addableProviders();
    m_addSection->setVisible(!addable.isEmpty());
    QMenu* menu = m_addProvider->menu();
    // Deletes the actions the menu owns together with their connections, so filling it anew at
    // each refresh leaves no duplicates.
    menu->clear();
    for (const AIProvider provider : addable) {
        QAction* item = menu->addAction(QIcon(SymbolIcon::pixmap(providerSymbol(provider), 14, whiteAt(0.85),
                                                                 devicePixelRatioF())),
                                        ProviderPaneModel::addMenuCaption(provider));
        connect(item, &QAction::triggered, this, [this, provider] { m_model->addProvider(provider); });
    }

    m_testDescription->setText(QStringLiteral("Test ") + displayName(m_services.settings->selectedProvider())
                               + QStringLiteral(" with a short sample rewrite. Cloud providers receive only the "
                                                "sample sentence."));
    // refresh() runs far more often than this answer changes, so the signal is sent at a change
    // only. The new value is stored before the signal, so a slot that leads back here does not
    // send it twice.
    if (m_model->isWritingAnyKey() != m_wasWritingKey) {
        m_wasWritingKey = m_model->isWritingAnyKey();
        Q_EMIT keyWritingChanged();
    }
}

void ProviderPane::refreshSection(AIProvider provider)
{
    ProviderSection& parts = m_sections.at(provider);
    const bool selected = m_services.settings->selectedProvider() == provider;
    const bool configured = m_model->isConfigured(provider);
    parts.radio->setSelected(selected);
    // A provider that is not configured stays listed, so that its key can be entered, but cannot
    // be chosen yet.
    parts.radio->setEnabled(configured);
    QFont nameFont = parts.name->font();
    nameFont.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    parts.name->setFont(nameFont);

    const QColor green = systemColor(SystemColor::green);
    if (provider == AIProvider::appleOnDevice) {
        const bool available = isAvailable(m_model->onDeviceAvailability());
        parts.status->setStatus(QString(), available ? green : systemColor(SystemColor::orange),
                                available ? QStringLiteral("Available") : QStringLiteral("Unavailable"),
                                SettingsStyle::secondaryText());
        parts.onDeviceStatus->setText(statusMessage(m_model->onDeviceAvailability()));
    } else {
        const bool stored = m_model->hasStoredKey(provider);
        // Two sides of one answer: with a stored key the header says that it is saved, without one
        // it asks for the key.
        parts.status->setVisible(stored);
        parts.status->setStatus(QString(), green, QStringLiteral("Key saved"), SettingsStyle::secondaryText());
        parts.enterKey->setVisible(!stored);
        // setText() moves the cursor to the end and clears the undo history. While the user types,
        // the model already has the same text, so the field is left alone and an edit in the
        // middle keeps its place.
        if (parts.keyField->text() != m_model->apiKey(provider))
            parts.keyField->setText(m_model->apiKey(provider));
        parts.keyField->setPlaceholderText(m_model->keyFieldPlaceholder(provider));
        // The keyring answers on its own time, maybe after an unlock prompt: the key's controls
        // wait for it and say what runs; everything else on the page stays live.
        const bool writing = m_model->isWritingKey(provider);
        // A key saved or removed makes what the last test said of its provider stale ("No API
        // key for Claude yet…" under a key just saved, a verified connection with a key gone).
        if (std::exchange(m_writingKey[provider], writing) && !writing && provider == m_testedProvider &&
            !m_model->saveFailed(provider) && !m_connectionTest->busy()) {
            // Reached when the writing flag falls from true to false, since exchange() returns the
            // old value while storing the new one. With the values false, true, true, false over
            // four refreshes, this runs at the fourth. A failed write changed no key, so the
            // outcome stays, and a test still running will bring its own.
            m_connectionTest->clearResult();
            m_connectionTest->clearError();
        }
        // Read-only rather than disabled, because a disabled field would lose the focus during the
        // write.
        parts.keyField->setReadOnly(writing);
        parts.save->setEnabled(!writing);
        parts.save->setText(m_model->isSaving(provider) ? QStringLiteral("Saving…") : QStringLiteral("Save"));
        parts.remove->setEnabled(!writing);
        parts.remove->setText(m_model->isRemoving(provider) ? QStringLiteral("Removing…") : QStringLiteral("Remove"));
        // The accessible name is fixed when the button is made and does not follow its text, so
        // the progress is given as the description, which is emptied again afterwards.
        parts.save->setAccessibleDescription(m_model->isSaving(provider) ? parts.save->text() : QString());
        parts.remove->setAccessibleDescription(m_model->isRemoving(provider) ? parts.remove->text() : QString());
        parts.savedMark->setVisible(m_model->isSaved(provider));
        parts.saveFailed->setText(m_model->saveFailedText(provider));
        parts.saveFailed->setVisible(m_model->saveFailed(provider));
    }

    const bool showsModels = m_model->showsModelChoice(provider);
    // The block exists just while the models are shown. Its pointer goes back to null on deletion,
    // so the next showing builds a new block with the selection of that time.
    if (!showsModels && parts.modelChoice) {
        delete parts.modelChoice;
        parts.modelChoice = nullptr;
    } else if (showsModels && !parts.modelChoice) {
        parts.modelChoice = new ModelChoiceBlock(provider, *m_services.settings, m_services.openURL);
        // Adding the block to the layout gives it its parent. That has to come before the Tab
        // order is set, because Qt orders only widgets of the same window.
        parts.modelRow->layout()->addWidget(parts.modelChoice);
        placeInTabOrder(parts.modelChoice, parts.section);
    }
    parts.modelRow->setVisible(showsModels);
}

// Shows the state of the session: while it is busy the test button is disabled and Cancel appears.
// Success and failure each have their own line, driven separately by the result and the error.
void ProviderPane::refreshConnectionTest()
{
    const bool busy = m_connectionTest->busy();
    m_testButton->setText(busy ? QStringLiteral("Checking…") : QStringLiteral("Test connection"));
    m_testButton->setEnabled(!busy);
    m_cancelTest->setVisible(busy);
    // Any text in the result counts as success; the rewritten sentence itself is not shown.
    m_verified->setVisible(!m_connectionTest->result().isEmpty());
    const std::optional<QString> error = m_connectionTest->error();
    // Returns the error shown before and stores the new one, so a repeated refresh can be told
    // from a new failure. For the errors none, A, A the section is brought up at the first A only,
    // and once the error has been cleared, the same text counts as new again.
    const std::optional<QString> shown = std::exchange(m_shownFailure, error);
    m_failure->setVisible(error.has_value());
    if (error) {
        // The key's field is what a key failure points at: it shows, without taking the focus,
        // as the failure comes in (a Remove afterwards is the user's to make).
        if (AIServiceError::describesAPIKeyError(*error) && error != shown)
            m_model->addProvider(m_testedProvider);
        const QColor orange = systemColor(SystemColor::orange);
        m_failure->setStatus(QStringLiteral("exclamationmark.circle"), orange,
                             keyTestFailure(*error, m_testedProvider).value_or(*error), orange);
    }
}

} // namespace kestrelink
