#include "app/hotkeys/HotkeyField.h"

#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"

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

} // namespace

HotkeyField::HotkeyField(ShortcutRecorder& recorder, QWidget* parent)
    : QWidget(parent)
    , m_recorder(recorder)
{
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(fieldSize);
    setToolTip(QStringLiteral("Click to record a shortcut. Press Escape to cancel."));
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
    if (m_recorder.isRecording())
        return QStringLiteral("Type shortcut...");
    const Shortcut shortcut = m_recorder.shortcut();
    if (!shortcut.isSet())
        return QStringLiteral("Click to record");
    return shortcutText(shortcut.keyCode, shortcut.modifiers);
}

void HotkeyField::refresh()
{
    setAccessibleName(accessibleText());
    update();
}

bool HotkeyField::event(QEvent* event)
{
    if (m_recorder.isRecording()) {
        // While recording every key belongs to the recorder: menu and window shortcuts of
        // the application do not fire, and Tab does not move the focus.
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
    const auto keyCode = platform::keyCodeForXKeycode(event->nativeScanCode());
    const auto outcome = m_recorder.handleKeyPress(keyCode, carbonModifiers(event->modifiers()));
    switch (outcome) {
    case ShortcutRecorder::KeyOutcome::notRecording:
        QWidget::keyPressEvent(event);
        return;
    case ShortcutRecorder::KeyOutcome::cancelled:
    case ShortcutRecorder::KeyOutcome::accepted:
        clearFocus();
        break;
    case ShortcutRecorder::KeyOutcome::ignored:
    case ShortcutRecorder::KeyOutcome::refused:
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
    // A window coming back to the front hands the focus back to the field; recording then
    // would take the global shortcuts away without the user asking.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_recorder.beginRecording();
}

void HotkeyField::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_recorder.endRecording();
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
