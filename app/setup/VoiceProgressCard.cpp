/*
 * Shows a score summary as one large button whose labels and bar mirror a shared store. The
 * constructor builds empty rows, connects the store's change signal to refresh and then calls
 * refresh once, so first display and later updates take the same path. A click runs the callback
 * given at construction. The store is held by reference and must outlive the card.
 */
#include "app/setup/VoiceProgressCard.h"

#include "app/setup/ProgressTrack.h"
#include "app/setup/SetupStyle.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/SymbolIcon.h"
#include "core/progress/VoiceProgressStore.h"
#include "core/progress/VoiceProgressTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrelink {

VoiceProgressCard::VoiceProgressCard(VoiceProgressStore& store, std::function<void()> open, QWidget* parent)
    : QAbstractButton(parent)
    , m_store(store)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Drawn for the library's dark sidebar, whatever the desktop's theme.
    setPalette(SetupStyle::palette());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(9);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    first->addWidget(SetupStyle::symbol(QStringLiteral("sparkles"), 12, ProgressPalette::mint(), this));
    m_level = SetupStyle::text(QString(), 12, this, QFont::DemiBold);
    // SetupStyle::text turns wrapping on. It is switched off for the three labels so that each row
    // stays one line high.
    m_level->setWordWrap(false);
    first->addWidget(m_level);
    first->addStretch(1);
    first->addWidget(SetupStyle::symbol(QStringLiteral("chevron.right"), 10, SetupStyle::secondaryText(), this));
    stack->addLayout(first);

    auto* second = new QHBoxLayout;
    m_title = SetupStyle::secondary(QString(), 11, this);
    m_title->setWordWrap(false);
    m_experience = SetupStyle::text(QString(), 10, this, QFont::Medium);
    m_experience->setWordWrap(false);
    SetupStyle::setTextColor(m_experience, SetupStyle::secondaryText());
    second->addWidget(m_title);
    second->addStretch(1);
    second->addWidget(m_experience);
    stack->addLayout(second);

    m_track = new ProgressTrack(0, true, 4, this);
    stack->addWidget(m_track);

    // Comes after the rows and the bar have been added, the same order that SetupCard asks of its
    // callers.
    FullAreaButtonStyle::apply(this);
    // The callback is moved into the connection, which then owns it. An empty one is allowed and
    // makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open)
            open();
    });
    connect(&store, &VoiceProgressStore::progressChanged, this, &VoiceProgressCard::refresh);
    refresh();
}

QSize VoiceProgressCard::sizeHint() const
{
    // The vertical policy is Fixed, so a layout takes this height as it is: the three rows plus 24
    // for the margins and 18 for the two gaps.
    return layout()->sizeHint();
}

void VoiceProgressCard::refresh()
{
    const VoiceProgress& progress = m_store.progress();
    const VoiceProgressTexts texts(progress);
    m_level->setText(texts.cardLevel());
    m_title->setText(VoiceProgressTexts::levelTitle(texts.level()));
    m_experience->setText(texts.experienceText());
    m_track->setValue(progress.levelProgress(), true);
    // The accessible name carries the score, so it has to be renewed together with the labels.
    setAccessibleName(texts.cardAccessibleName());
}

void VoiceProgressCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, whiteAt(0.04));
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), 12);
}

} // namespace kestrelink
