#include "app/hotkeys/HotkeyField.h"

#include "app/ui/FocusRing.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

namespace {

constexpr QSize fieldSize{144, 36};
constexpr qreal fieldRadius = 9;
constexpr qreal capSpacing = 4;
constexpr qreal capMinimum = 23;
constexpr qreal capRadius = 4;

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
    setFixedSize(fieldSize);
    setToolTip(QStringLiteral("Click to record a shortcut. Press Escape to cancel."));
    // Read with the name by a screen reader, whose user has no pointer to click with.
    setAccessibleDescription(QStringLiteral("Press Space or Return, or click, to record a shortcut. "
                                            "Press Escape to cancel."));
    connect(&recorder, &ShortcutRecorder::shortcutChanged, this, &HotkeyField::refresh);
    connect(&recorder, &ShortcutRecorder::isRecordingChanged, this, &HotkeyField::refresh);
    refresh();
}

QSize HotkeyField::sizeHint() const
{
    return fieldSize;
}

QString HotkeyField::accessibleText() const
{
    // The name is what the field shows, so a screen reader and the eye read the same thing.
    if (m_recorder.isRecording())
        return QStringLiteral("Press shortcut…");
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
    update();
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
    // Focus alone never records: a user tabbing through the page would lose the global
    // shortcuts and the Tab key to the field. A click, Space or Return starts recording.
    update();
}

void HotkeyField::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_recorder.endRecording();
    update();
}

void HotkeyField::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A field that leaves the screen stops recording, so the global shortcuts come back.
    m_recorder.endRecording();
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
    if (hasFocus() && !recording) {
        // Focused but idle: the ring says where Space would start recording.
        FocusRing::paint(painter, QRectF(rect()), fieldRadius);
    }

    if (recording || !shortcut.isSet()) {
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(recording ? accent : palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter,
                         recording ? QStringLiteral("Press shortcut…")
                                   : QStringLiteral("Record shortcut"));
        return;
    }

    QFont font = painter.font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QStringList parts = shortcutParts(shortcut.keyCode, shortcut.modifiers);
    QList<QSizeF> caps;
    qreal total = 0;
    for (const QString& part : parts) {
        const QSizeF cap(std::max(capMinimum, metrics.horizontalAdvance(part) + 10),
                         std::max(capMinimum, metrics.height() + 4));
        caps << cap;
        total += cap.width();
    }
    total += capSpacing * std::max<qsizetype>(0, parts.size() - 1);
    qreal left = (width() - total) / 2;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QRectF cap(QPointF(left, (height() - caps[i].height()) / 2), caps[i]);
        painter.setPen(QPen(withAlpha(primary, 0.1), 0.5));
        painter.setBrush(withAlpha(primary, 0.07));
        painter.drawRoundedRect(cap, capRadius, capRadius);
        painter.setPen(primary);
        painter.drawText(cap, Qt::AlignCenter, parts[i]);
        left += caps[i].width() + capSpacing;
    }
}

} // namespace kestrelink
