/*
 * Builds the head of an entry's detail and shows whatever state is handed to its setters. Clicks
 * only leave as signals: pausing, stopping, exporting and copying happen elsewhere, and the
 * widgets change when a setter is called with the outcome. After `copyPressed`, that is
 * `showCopied` or `showNothingToCopy`, which share one label, one single-shot timer and the
 * `m_nothingToCopy` flag, so the later call replaces the earlier. The timer's end brings the copy
 * button back to rest.
 */
#include "app/library/EntryHeader.h"

#include "app/library/LibraryControls.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolButton.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int kMarkSize = 16;

} // namespace

LiveRecordingRow::LiveRecordingRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_mark = new QLabel(this);
    m_mark->setFixedSize(kMarkSize, kMarkSize);
    m_mark->setAccessibleName(QStringLiteral("waveform"));
    m_time = makeLabel(QString(), 13, QFont::Medium, Qt::white, this);
    m_time->setAccessibleName(QStringLiteral("Recording time"));
    m_state = makeLabel(QString(), 13, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_pause = new MeetingActionButton(QStringLiteral("Pause"), QString(), false, this);
    m_stop = new MeetingActionButton(QStringLiteral("Stop"), QString(), false, this);
    m_view = new MeetingActionButton(QStringLiteral("View"), QString(), false, this);
    row->addWidget(m_mark);
    row->addWidget(m_time);
    row->addWidget(m_state);
    row->addStretch(1);
    row->addWidget(m_pause);
    row->addWidget(m_stop);
    row->addWidget(m_view);
    connect(m_pause, &QAbstractButton::clicked, this, &LiveRecordingRow::pauseToggled);
    connect(m_stop, &QAbstractButton::clicked, this, &LiveRecordingRow::stopPressed);
    connect(m_view, &QAbstractButton::clicked, this, &LiveRecordingRow::viewPressed);
    // Hidden explicitly, so that showing the parent does not show the row before `setControls` has
    // been given a value.
    hide();
}

void LiveRecordingRow::setControls(const std::optional<LiveControls>& controls)
{
    // Without controls the old texts and mark stay in the hidden row; the next value overwrites
    // them.
    setVisible(controls.has_value());
    if (!controls)
        return;
    // `m_markPaused` starts empty, and an empty optional differs from both true and false, so the
    // first controls always draw the mark. After that a mere change of time leaves the pixmap
    // alone: empty to false draws red, false to false draws nothing, false to true draws orange.
    if (m_markPaused != controls->paused) {
        m_markPaused = controls->paused;
        m_mark->setPixmap(SymbolIcon::pixmap(QStringLiteral("waveform"), kMarkSize,
                                             controls->paused ? DarkAppearance::orange() : DarkAppearance::red(),
                                             devicePixelRatioF()));
    }
    m_time->setText(controls->time);
    m_state->setText(controls->stateText);
    // The new title may need another width, so the row is laid out again, but only when the title
    // really changed and not on each update of the time.
    if (m_pause->text() != controls->pauseTitle) {
        m_pause->setText(controls->pauseTitle);
        m_pause->updateGeometry();
    }
    m_pause->setEnabled(controls->controlsEnabled);
    m_stop->setEnabled(controls->controlsEnabled);
    m_view->setVisible(controls->showsView);
}

EntryHeader::EntryHeader(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 4);
    column->setSpacing(14);

    m_live = new LiveRecordingRow(this);
    column->addWidget(m_live);

    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("entryTitle"));
    m_title->setPlaceholderText(QStringLiteral("Meeting title"));
    m_title->setAccessibleName(QStringLiteral("Meeting title"));
    m_title->setFont(panelFont(21, QFont::DemiBold));
    m_title->setFrame(false);
    makeBackgroundClear(m_title);
    // A title of no frame: the ring shows where typing goes.
    FocusRing::showOn(*m_title, 6);
    column->addWidget(m_title);

    auto* subtitleRow = new QHBoxLayout;
    subtitleRow->setSpacing(12);
    m_subtitle = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), this);
    subtitleRow->addWidget(m_subtitle);
    subtitleRow->addStretch(1);
    m_export = new SymbolButton(QStringLiteral("square.and.arrow.up"), 14, DarkAppearance::secondaryText(), this);
    m_export->setToolTip(QStringLiteral("Export Markdown"));
    m_export->setAccessibleName(QStringLiteral("Export Markdown"));
    m_copy = new SymbolButton(QStringLiteral("doc.on.doc"), 14, DarkAppearance::secondaryText(), this);
    m_copy->setToolTip(QStringLiteral("Copy text"));
    m_copy->setAccessibleName(QStringLiteral("Copy text"));
    m_copied = makeLabel(QStringLiteral("Copied"), 12, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_copied->hide();
    subtitleRow->addWidget(m_export);
    // The label stands between the buttons and the stretch before them gives up the room: the
    // export button moves left when it appears, while the copy button stays under the pointer.
    subtitleRow->addWidget(m_copied);
    subtitleRow->addWidget(m_copy);
    column->addLayout(subtitleRow);

    m_copiedTimer = new QTimer(this);
    m_copiedTimer->setSingleShot(true);
    m_copiedTimer->setInterval(copiedDisplay);
    // Ends both confirmations alike. `m_nothingToCopy` can keep its value, since `showsCopied`
    // also asks for a running timer.
    connect(m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied->hide();
        m_copy->setSymbol(QStringLiteral("doc.on.doc"), DarkAppearance::secondaryText());
        m_copy->setToolTip(QStringLiteral("Copy text"));
    });

    connect(m_export, &QAbstractButton::clicked, this, &EntryHeader::exportPressed);
    connect(m_copy, &QAbstractButton::clicked, this, &EntryHeader::copyPressed);
}

void EntryHeader::showCopied()
{
    m_copy->setSymbol(QStringLiteral("checkmark"), systemColor(SystemColor::green));
    m_copy->setToolTip(QStringLiteral("Copied"));
    m_copied->setText(QStringLiteral("Copied"));
    m_nothingToCopy = false;
    // `isVisible` is also false while a parent is hidden; the label then stays hidden, yet the
    // timer runs and `showsCopied` is true.
    m_copied->setVisible(m_copy->isVisible());
    // A second copy shows the confirmation for its full time again.
    m_copiedTimer->start();
}

void EntryHeader::showNothingToCopy()
{
    // A check mark from a copy just before may still show. With `showCopied` at 0 ms and this call
    // at 1000 ms, the mark goes at once and the new text stays until 2500 ms.
    m_copy->setSymbol(QStringLiteral("doc.on.doc"), DarkAppearance::secondaryText());
    m_copy->setToolTip(QStringLiteral("Copy text"));
    m_copied->setText(QStringLiteral("Nothing to copy"));
    m_nothingToCopy = true;
    m_copied->setVisible(m_copy->isVisible());
    m_copiedTimer->start();
}

void EntryHeader::setTitleText(const QString& text)
{
    // `QLineEdit::setText` would also drop the selection and the undo history.
    if (m_title->text() != text)
        m_title->setText(text);
}

void EntryHeader::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
}

void EntryHeader::setTextActionsShown(bool shown)
{
    m_export->setVisible(shown);
    m_copy->setVisible(shown);
    // The timer is left running to reset the button's symbol and tooltip; showing the actions
    // again does not bring the label back.
    if (!shown)
        m_copied->hide();
}

} // namespace kestrelink
