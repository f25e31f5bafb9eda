// The stages that choose what the practice runs on: the transcription model and the writing
// provider.
#include "app/setup/SetupServices.h"
#include "app/setup/SetupStages.h"
#include "app/setup/SetupStyle.h"
#include "app/ui/SymbolIcon.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/SettingsManager.h"
#include "core/setup/OnboardingModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace kestrelink {

namespace {

using SetupStyle::column;

void setSymbol(QLabel* label, const QString& symbol, int size, const QColor& color)
{
    // The pixmap is asked for at the label's own pixel ratio, so a label on a high-density screen
    // gets a matching one.
    label->setPixmap(SymbolIcon::pixmap(symbol, size, color, label->devicePixelRatioF()));
}

QString providerSymbol(AIProvider provider)
{
    return provider == AIProvider::appleOnDevice ? QStringLiteral("cpu") : iconName(provider);
}

// Shows one card for each catalog option and, below, either the key controls or the on-device
// note. A click only tells the model which id was chosen; the cards change when refresh() reads
// the selection back from the settings. The model and the settings are held by reference, so both
// must outlive the stage, and the settings pointer in the services must not be null.
class TranscriptionStage : public SetupStageContent {
public:
    explicit TranscriptionStage(const SetupStageContext& context)
        : m_model(context.model)
        , m_settings(*context.services.settings)
    {
        auto* layout = column(this, 12);
        for (const DictationModelOption& option : DictationModelCatalog::options()) {
            auto* card = new SetupCard(option.displayName, 12, 14, this);
            card->setFillOpacity(0.05);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(5);
            texts->addWidget(SetupStyle::text(option.displayName, SetupStyle::bodySize, card, QFont::DemiBold));
            texts->addWidget(SetupStyle::secondary(option.detail, SetupStyle::captionSize, card));
            card->content()->addLayout(texts, 1);
            auto* mark = new QLabel(card);
            mark->setFixedSize(18, 18);
            card->content()->addWidget(mark, 0, Qt::AlignVCenter);
            card->finishContent();
            card->setAccessibleDescription(option.detail);
            // The click handler outlives the loop, so it captures its own copy of the id instead
            // of the loop's reference.
            const QString id = option.id;
            connect(card, &QAbstractButton::clicked, this, [this, id] { m_model.selectTranscriptionModel(id); });
            layout->addWidget(card);
            // Refresh finds the card and its mark again by id, so the ids in the catalog have to
            // differ: a second option with the same id would replace this entry and leave the
            // first card without updates.
            m_rows[id] = {card, mark};
        }

        m_sentText = SetupStyle::secondary(QString(), SetupStyle::captionSize, this);
        layout->addWidget(m_sentText);
        m_keyButton = new QPushButton(this);
        connect(m_keyButton, &QPushButton::clicked, this, [this] { m_model.showTranscriptionKeySheet(); });
        layout->addWidget(m_keyButton, 0, Qt::AlignLeft);
        // The label inside the line is handed back through the last argument, so refresh() can
        // change the words without building the line again.
        m_keyStatus = SetupStyle::symbolLabel(QStringLiteral("key"), QString(), SetupStyle::secondaryText(),
                                              SetupStyle::captionSize, this, &m_keyStatusText);
        SetupStyle::setTextColor(m_keyStatusText, SetupStyle::secondaryText());
        layout->addWidget(m_keyStatus);
        m_onDeviceNote = SetupStyle::secondary(PlatformTexts::setupOnDeviceTranscriptionNote(), SetupStyle::captionSize, this);
        layout->addWidget(m_onDeviceNote);
        layout->addWidget(SetupStyle::secondary(OnboardingModel::transcriptionFootnote(), SetupStyle::captionSize, this));
        // Comes last because refresh() writes to the labels and the button created above, some of
        // whose pointers have no value before that. It also gives them their first texts.
        refresh();
    }

    void refresh() override
    {
        // An id that matches no row leaves each card unselected with an empty circle.
        const QString selected = m_settings.selectedDictationModel();
        for (const auto& [id, row] : m_rows) {
            const bool isSelected = id == selected;
            row.card->setSelected(isSelected);
            setSymbol(row.mark, isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 18,
                      isSelected ? QColor(Qt::white) : SetupStyle::secondaryText());
        }
        // One answer switches two groups that are never shown together: the sent text, the key
        // button and the key status for a model that is not on the device, and the note for one
        // that is.
        const bool onDevice = m_model.transcriptionIsOnDevice();
        m_sentText->setVisible(!onDevice);
        m_keyButton->setVisible(!onDevice);
        m_keyStatus->setVisible(!onDevice);
        m_onDeviceNote->setVisible(onDevice);
        // The hidden widgets keep their old texts while the model is on the device; the refresh
        // that shows them again also renews them.
        if (!onDevice) {
            m_sentText->setText(m_model.transcriptionSentText());
            m_keyButton->setText(m_model.transcriptionKeyButtonTitle());
            m_keyStatusText->setText(m_model.transcriptionKeyStatus());
            // The accessible name sits on the whole line, not on the label inside it, so it has to
            // follow the text separately.
            m_keyStatus->setAccessibleName(m_model.transcriptionKeyStatus());
        }
    }

private:
    // Plain pointers into the widget tree: the card is a child of the stage and the mark a child
    // of the card, so Qt deletes them and the map does not.
    struct Row {
        SetupCard* card;
        QLabel* mark;
    };
    OnboardingModel& m_model;
    SettingsManager& m_settings;
    std::map<QString, Row> m_rows;
    QLabel* m_sentText;
    QPushButton* m_keyButton;
    QWidget* m_keyStatus;
    QLabel* m_keyStatusText = nullptr;
    QLabel* m_onDeviceNote;
};

// Shows one card for each provider, with its status, under a hint that is visible while the model
// has one to give. Each refresh asks the model how ready a provider is and keeps the answer in the
// row, and a click sends that kept answer to the model along with the provider. The selection
// itself comes from the settings.
class ProviderStage : public SetupStageContent {
public:
    explicit ProviderStage(const SetupStageContext& context)
        : m_model(context.model)
        , m_settings(*context.services.settings)
    {
        auto* layout = column(this, 14);
        // Above the cards, where a small screen still shows it: what Continue waits for.
        m_continueHint = SetupStyle::symbolLabel(QStringLiteral("info.circle"), QString(), SetupStyle::orange(),
                                                 SetupStyle::captionSize, this, &m_continueHintText);
        SetupStyle::setTextColor(m_continueHintText, SetupStyle::orange());
        layout->addWidget(m_continueHint);
        for (const AIProvider provider : allCases<AIProvider>()) {
            auto* card = new SetupCard(displayName(provider), 14, 16, this);
            QHBoxLayout* row = card->content();
            row->setSpacing(14);
            QLabel* icon = SetupStyle::symbol(providerSymbol(provider), SetupStyle::title2Size, Qt::white, card);
            icon->setFixedWidth(30);
            icon->setAlignment(Qt::AlignCenter);
            row->addWidget(icon, 0, Qt::AlignVCenter);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(5);
            texts->addWidget(SetupStyle::text(displayName(provider), SetupStyle::bodySize, card, QFont::DemiBold));
            QLabel* status = SetupStyle::secondary(QString(), SetupStyle::captionSize, card);
            texts->addWidget(status);
            row->addLayout(texts, 1);
            auto* mark = new QLabel(card);
            mark->setFixedSize(18, 18);
            row->addWidget(mark, 0, Qt::AlignVCenter);
            card->finishContent();
            // Captures the provider and looks the row up at click time, so the handler gets the
            // readiness of the latest refresh, not the false the row starts with. The row enters
            // the map further down, before a click can arrive, which at() relies on.
            connect(card, &QAbstractButton::clicked, this, [this, provider] {
                // The readiness the row was drawn with decides, as the user saw it.
                m_model.chooseProvider(provider, m_rows.at(provider).ready);
            });
            layout->addWidget(card);
            // The false is a placeholder until the refresh() at the end of the constructor asks
            // the model.
            m_rows[provider] = {card, status, mark, false};
        }
        auto* manage = new QPushButton(QStringLiteral("Manage keys and advanced models"), this);
        // The stage opens nothing itself; it sets a state on the model and leaves the reaction to
        // whoever watches it.
        connect(manage, &QPushButton::clicked, this, [this] { m_model.setShowingProvider(true); });
        layout->addWidget(manage, 0, Qt::AlignLeft);
        layout->addWidget(SetupStyle::secondary(PlatformTexts::setupProviderKeysNote(), SetupStyle::captionSize, this));
        refresh();
    }

    void refresh() override
    {
        const AIProvider selected = m_settings.selectedProvider();
        // The rows are taken by non-const reference because the loop writes the new readiness into
        // them.
        for (auto& [provider, row] : m_rows) {
            // Asked once per row and reused below, so the enabled state, the status line, the
            // symbol and a later click all rest on the same answer.
            row.ready = m_model.isProviderReady(provider);
            const bool isSelected = provider == selected;
            row.card->setFillOpacity(isSelected ? 0.10 : 0.04);
            row.card->setSelected(isSelected);
            // Enabled and choosable are separate: the model decides from provider and readiness
            // whether the card reacts at all, while choosable follows readiness alone. A card can
            // therefore be enabled without being ready.
            row.card->setEnabled(m_model.isProviderRowEnabled(provider, row.ready));
            row.card->setChoosable(row.ready);
            const QString status = m_model.providerStatusLine(provider, row.ready);
            row.status->setText(status);
            row.card->setAccessibleDescription(status);
            setSymbol(row.mark, m_model.providerStatusSymbol(provider, row.ready), 18,
                      isSelected ? QColor(Qt::white) : SetupStyle::secondaryText());
        }
        // Continue is disabled: say what it waits for.
        const QString hint = m_model.providerContinueHint();
        m_continueHintText->setText(hint);
        m_continueHint->setAccessibleName(hint);
        // An empty hint takes the whole line away, symbol included, so the cards move up.
        m_continueHint->setVisible(!hint.isEmpty());
    }

private:
    // Besides the widgets, which Qt owns, the row remembers the readiness it was last drawn with.
    struct Row {
        SetupCard* card;
        QLabel* status;
        QLabel* mark;
        bool ready;
    };
    OnboardingModel& m_model;
    SettingsManager& m_settings;
    std::map<AIProvider, Row> m_rows;
    QWidget* m_continueHint;
    QLabel* m_continueHintText = nullptr;
};

} // namespace

// The stage is created without a parent, so whoever receives the pointer has to place it in a
// widget or delete it. The same holds for the provider stage below.
SetupStageContent* makeTranscriptionStage(const SetupStageContext& context) { return new TranscriptionStage(context); }
SetupStageContent* makeProviderStage(const SetupStageContext& context) { return new ProviderStage(context); }

} // namespace kestrelink
