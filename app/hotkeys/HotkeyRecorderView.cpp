/*
 * Joins a shortcut field and a clear button in one row around a single ShortcutRecorder. Both act
 * on that recorder, and its shortcutChanged signal comes back to pick which page of the trailing
 * stack shows. The recorder must exist before the field, which keeps a reference to it, and must
 * outlive it.
 */
#include "app/hotkeys/HotkeyRecorderView.h"

#include "app/hotkeys/HotkeyField.h"
#include "core/shortcuts/ShortcutRecorder.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

namespace kestrelink {

namespace {
constexpr QSize trailingSize{22, 28};
}

HotkeyRecorderView::HotkeyRecorderView(ShortcutStore& store, RegisteredHotkey kind, QWidget* parent)
    : QWidget(parent)
    , m_recorder(new ShortcutRecorder(store, kind, this))
{
    m_field = new HotkeyField(*m_recorder, this);

    m_clear = new QToolButton(this);
    m_clear->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear"),
                                      style()->standardIcon(QStyle::SP_LineEditClearButton)));
    m_clear->setAutoRaise(true);
    m_clear->setFixedSize(trailingSize);
    // Tab reaches the button but a click does not focus it, so clicking leaves the field focused
    // and does not end a recording through its focusOutEvent.
    m_clear->setFocusPolicy(Qt::TabFocus);
    m_clear->setToolTip(QStringLiteral("Clear shortcut"));
    m_clear->setAccessibleName(QStringLiteral("Clear shortcut"));
    connect(m_clear, &QToolButton::clicked, m_recorder, &ShortcutRecorder::clear);

    // A blank page of the button's size keeps the row steady while there is nothing to clear.
    m_placeholder = new QWidget(this);
    m_placeholder->setFixedSize(trailingSize);

    m_trailing = new QStackedWidget(this);
    m_trailing->addWidget(m_clear);
    m_trailing->addWidget(m_placeholder);
    m_trailing->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_field, 0, Qt::AlignVCenter);
    layout->addWidget(m_trailing, 0, Qt::AlignVCenter);
    // Takes the spare width, so the button stays beside the field.
    layout->addStretch(1);

    connect(m_recorder, &ShortcutRecorder::shortcutChanged, this,
            &HotkeyRecorderView::updateTrailingItem);
    // The stack starts on its first page, the clear button, which would be wrong for an unset
    // shortcut.
    updateTrailingItem();
}

HotkeyRecorderView::~HotkeyRecorderView()
{
    // The field goes first so that it never paints a recorder that is gone; the recorder's
    // own teardown ends a recording still in progress.
    delete m_field;
    m_field = nullptr;
}

void HotkeyRecorderView::setOnChange(std::function<void(Shortcut)> onChange)
{
    m_recorder->setOnChange(std::move(onChange));
}

void HotkeyRecorderView::updateTrailingItem()
{
    if (m_recorder->shortcut().isSet())
        m_trailing->setCurrentWidget(m_clear);
    else
        m_trailing->setCurrentWidget(m_placeholder);
}

} // namespace kestrelink
