#include "app/hotkeys/HotkeyField.h"

#include "app/hotkeys/KeyCapLayout.h"
#include "app/ui/FocusRing.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "platform/hotkeys/X11ChordProbe.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

constexpr int fieldHeight = 36;
constexpr qreal fieldRadius = 9;
constexpr qreal capRadius = 4;
// Between the caps and the field's edge, clear of the focus ring.
constexpr qreal capMargin = 8;

QFont capFont(QFont font)
{
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

QFont messageFont(QFont font)
{
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

// Keys that only change others: pressed alone, the person is still building the chord.
bool isModifierOrLock(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

bool isFocusMove(const QKeyEvent& key)
{
    const bool tab = key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
    return tab && !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// A plain widget reads as a filler: the field is pressed to record, as a button is.
class HotkeyFieldAccessible : public QAccessibleWidget {
public:
    explicit HotkeyFieldAccessible(HotkeyField* field)
        : QAccessibleWidget(field, QAccessible::Button)
    {
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(QAccessibleActionInterface::pressAction());
        return names;
    }

    void doAction(const QString& action) override
    {
        if (action == QAccessibleActionInterface::pressAction()) {
            if (widget()->isEnabled())
                static_cast<HotkeyField*>(widget())->startRecording();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* fieldInterface(const QString&, QObject* object)
{
    if (auto* field = qobject_cast<HotkeyField*>(object))
        return new HotkeyFieldAccessible(field);
    return nullptr;
}

} // namespace

HotkeyField::HotkeyField(ShortcutRecorder& recorder, QWidget* parent)
    : QWidget(parent)
    , m_recorder(recorder)
{
    static const bool accessible = [] {
        QAccessible::installFactory(fieldInterface);
        return true;
    }();
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
    // As wide as its shortcut's caps need, within bounds.
    setFixedHeight(fieldHeight);
    setMaximumWidth(widestWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A chord another program holds never reaches the field unless the field holds the
    // keyboard; the server says whose it is.
    recorder.setHeldElsewhere([](Shortcut chord) { return platform::chordHeldByAnotherClient(chord).value_or(false); });
    setToolTip(QStringLiteral("Click to record a shortcut. Press Escape to cancel."));
    // Read with the name by a screen reader, whose user has no pointer to click with.
    setAccessibleDescription(QStringLiteral("Press Space or Return, or click, to record a shortcut. "
                                            "Press Escape to cancel."));
    connect(&recorder, &ShortcutRecorder::shortcutChanged, this, &HotkeyField::refresh);
    connect(&recorder, &ShortcutRecorder::isRecordingChanged, this, &HotkeyField::refresh);
    connect(&recorder, &ShortcutRecorder::showRejectionChanged, this, &HotkeyField::refresh);
    refresh();
}

QSize HotkeyField::sizeHint() const
{
    const Shortcut shortcut = m_recorder.shortcut();
    if (!shortcut.isSet())
        return {narrowestWidth, fieldHeight};
    const qreal caps = KeyCapLayout::naturalWidth(shortcutParts(shortcut.keyCode, shortcut.modifiers), capFont(font()));
    return {std::clamp(int(std::ceil(caps + 2 * capMargin)), narrowestWidth, widestWidth), fieldHeight};
}

KeyCapLayout HotkeyField::capLayout() const
{
    const Shortcut shortcut = m_recorder.shortcut();
    if (!shortcut.isSet())
        return {};
    return KeyCapLayout::fit(shortcutParts(shortcut.keyCode, shortcut.modifiers), capFont(font()),
                             QRectF(rect()).adjusted(capMargin, 0, -capMargin, 0));
}

QString HotkeyField::accessibleText() const
{
    // The name is what the field shows, so a screen reader and the eye read the same thing.
    if (m_recorder.isRecording()) {
        const QString refusal = m_recorder.rejectionText();
        return refusal.isEmpty() ? QStringLiteral("Press shortcut…") : refusal;
    }
    const Shortcut shortcut = m_recorder.shortcut();
    if (!shortcut.isSet())
        return QStringLiteral("Record shortcut");
    return shortcutText(shortcut.keyCode, shortcut.modifiers);
}

void HotkeyField::startRecording()
{
    setFocus(Qt::OtherFocusReason);
    m_recorder.beginRecording();
}

void HotkeyField::refresh()
{
    setAccessibleName(accessibleText());
    updateGeometry();
    holdKeyboard(m_recorder.isRecording() && hasFocus() && isVisible());
    update();
}

void HotkeyField::holdKeyboard(bool hold)
{
    // While recording every key comes here, also a chord the window manager or another program
    // has grabbed, which would otherwise go to it and leave the field waiting.
    if (hold && keyboardGrabber() != this)
        grabKeyboard();
    else if (!hold && keyboardGrabber() == this) {
        releaseKeyboard();
        // At once: the global shortcuts come back with the end of recording, and their next
        // press must not still find the keyboard held here.
        platform::flushToolkitRequests();
    }
}

HotkeyField::~HotkeyField()
{
    holdKeyboard(false);
}

bool HotkeyField::event(QEvent* event)
{
    if (m_recorder.isRecording()) {
        // Tab and Shift+Tab alone are never a valid shortcut: they leave the field like
        // anywhere else, so a keyboard user is never trapped in it.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (isFocusMove(*key))
                return QWidget::event(event);
        }
        // While recording every other key belongs to the recorder: menu and window shortcuts
        // of the application do not fire.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QWidget::event(event);
}

void HotkeyField::keyPressEvent(QKeyEvent* event)
{
    if (!m_recorder.isRecording()) {
        // From the keyboard recording starts as a button press would: Space or Return.
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!(event->modifiers() & ~Qt::KeypadModifier)) {
                m_recorder.beginRecording();
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    if (m_recorder.isRecording() && isModifierOrLock(event->key())) {
        event->accept();
        return;
    }
    const auto keyCode = platform::keyCodeForXKeycode(event->nativeScanCode());
    const auto outcome = m_recorder.handleKeyPress(keyCode, carbonModifiers(event->modifiers()));
    switch (outcome) {
    case ShortcutRecorder::KeyOutcome::notRecording:
        QWidget::keyPressEvent(event);
        return;
    case ShortcutRecorder::KeyOutcome::cancelled:
    case ShortcutRecorder::KeyOutcome::accepted:
    case ShortcutRecorder::KeyOutcome::ignored:
    case ShortcutRecorder::KeyOutcome::refused:
        // Recorded or cancelled, the field keeps the focus: the next Tab goes on from here,
        // not from the top of the window.
        break;
    }
    event->accept();
}

void HotkeyField::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // Already focused (its window handed the focus back), the click alone starts recording.
    m_recorder.beginRecording();
    event->accept();
}

void HotkeyField::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    holdKeyboard(m_recorder.isRecording() && isVisible());
    // Focus alone never records: a user tabbing through the page would lose the global
    // shortcuts and the Tab key to the field. A click, Space or Return starts recording.
    update();
}

void HotkeyField::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_recorder.endRecording();
    holdKeyboard(false);
    update();
}

void HotkeyField::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A field that leaves the screen stops recording, so the global shortcuts come back.
    m_recorder.endRecording();
    holdKeyboard(false);
}

void HotkeyField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);
    const bool recording = m_recorder.isRecording();
    const Shortcut shortcut = m_recorder.shortcut();

    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(recording ? accent : withAlpha(primary, 0.12), 1));
    painter.setBrush(withAlpha(primary, 0.035));
    painter.drawRoundedRect(frame, fieldRadius, fieldRadius);
    const QString refusal = recording ? m_recorder.rejectionText() : QString();
    if (hasFocus() && (!recording || !refusal.isEmpty())) {
        // Focused but idle, the ring says where Space would start recording; over a refusal,
        // that the keys still come here.
        FocusRing::paint(painter, QRectF(rect()), fieldRadius);
    }

    if (!refusal.isEmpty()) {
        // Why the key was not recorded, in the field, on two lines if it needs them.
        painter.setPen(palette().color(QPalette::WindowText));
        QFont font = messageFont(painter.font());
        const QRect room = rect().adjusted(int(capMargin), 2, -int(capMargin), -2);
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        while (font.pixelSize() > 8 && !room.contains(QFontMetrics(font).boundingRect(room, flags, refusal)))
            font.setPixelSize(font.pixelSize() - 1);
        painter.setFont(font);
        painter.drawText(room, flags, refusal);
        return;
    }
    if (recording || !shortcut.isSet()) {
        painter.setFont(messageFont(painter.font()));
        painter.setPen(recording ? accent : palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter,
                         recording ? QStringLiteral("Press shortcut…")
                                   : QStringLiteral("Record shortcut"));
        return;
    }

    const KeyCapLayout layout = capLayout();
    painter.setFont(layout.font);
    for (const KeyCapLayout::Cap& cap : layout.caps) {
        painter.setPen(QPen(withAlpha(primary, 0.1), 0.5));
        painter.setBrush(withAlpha(primary, 0.07));
        painter.drawRoundedRect(cap.frame, capRadius, capRadius);
        painter.setPen(primary);
        painter.drawText(cap.frame, Qt::AlignCenter, cap.text);
    }
}

} // namespace kestrelink
