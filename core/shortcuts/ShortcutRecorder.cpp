/*
 * Runs one recorder field as a small state machine: beginRecording opens it, handleKeyPress judges
 * each press, and Escape, an accepted chord or destruction closes it through endRecording. An
 * accepted or cleared value passes through commit, which hands it to the owner's callback or else
 * writes it to the store and reads it back. The private setters emit only when a value really
 * changes, so repeated calls announce nothing.
 */
#include "core/shortcuts/ShortcutRecorder.h"

#include "core/common/PlatformTexts.h"
#include "core/shortcuts/ShortcutStore.h"
#include "core/shortcuts/ShortcutVocabulary.h"

#include <QTimer>

namespace kestrelink {

namespace {
constexpr quint32 escapeKeyCode = 53;
}

ShortcutRecorder::ShortcutRecorder(ShortcutStore& store, RegisteredHotkey kind, QObject* parent,
                                   std::chrono::milliseconds rejectionDuration)
    : QObject(parent)
    , m_store(&store)
    , m_kind(kind)
    , m_rejectionDuration(rejectionDuration)
    , m_shortcut(store.shortcut(kind))
{
    connect(&store, &ShortcutStore::shortcutChanged, this, &ShortcutRecorder::followStore);
}

ShortcutRecorder::~ShortcutRecorder()
{
    endRecording();
}

// Runs on the store's signal and again straight after a commit. The comparison with the shown
// value keeps the second run silent, so one change is announced once.
void ShortcutRecorder::followStore(RegisteredHotkey kind)
{
    if (kind != m_kind || !m_store)
        return;
    const Shortcut stored = m_store->shortcut(kind);
    if (stored == m_shortcut)
        return;
    m_shortcut = stored;
    Q_EMIT shortcutChanged(m_shortcut);
}

void ShortcutRecorder::beginRecording()
{
    if (m_isRecording)
        return;
    setShowRejection(false);
    setRecording(true);
    if (m_store)
        m_store->postRecordingStarted();
}

void ShortcutRecorder::endRecording()
{
    if (!m_isRecording)
        return;
    // The flag falls before the notification is posted, so an observer that calls back in here
    // returns at the guard and the end is posted once for each start.
    setRecording(false);
    // Posted for every start, whatever became of the field, so that a recorder torn down
    // mid-recording cannot leave the global shortcuts switched off.
    if (m_store)
        m_store->postRecordingEnded();
}

ShortcutRecorder::KeyOutcome ShortcutRecorder::handleKeyPress(std::optional<quint32> keyCode,
                                                              quint32 carbonModifiers)
{
    if (!m_isRecording)
        return KeyOutcome::notRecording;
    // Tested before the modifiers are looked at, so Escape cancels with any of them held. An empty
    // key code never equals it and goes on to the refusal below.
    if (keyCode == escapeKeyCode) {
        endRecording();
        return KeyOutcome::cancelled;
    }
    const quint32 mask = carbonModifiers & CarbonModifier::all;
    if (!keyCode) {
        flashRejection(Refusal::noKeyCode, Shortcut{});
        return KeyOutcome::refused;
    }
    // The range test must come before the cast: cut to 16 bits, the raw code 0x10036 would become
    // 54 and be ignored as a modifier.
    if (*keyCode <= 0xFFFF && modifierKeyCodes().contains(quint16(*keyCode)))
        return KeyOutcome::ignored;

    const Shortcut chord{*keyCode, mask};
    if (!isAcceptableShortcut(*keyCode, mask)) {
        flashRejection(Refusal::needsModifier, chord);
        return KeyOutcome::refused;
    }
    if (m_heldElsewhere && m_heldElsewhere(chord)) {
        flashRejection(Refusal::heldElsewhere, chord);
        return KeyOutcome::refused;
    }
    setShowRejection(false);
    // Committed while still recording, so a value written to the store is already there when the
    // end notification goes out.
    commit(chord);
    endRecording();
    return KeyOutcome::accepted;
}

void ShortcutRecorder::clear()
{
    commit(Shortcut{});
}

void ShortcutRecorder::setShortcut(Shortcut shortcut)
{
    if (shortcut == m_shortcut)
        return;
    m_shortcut = shortcut;
    Q_EMIT shortcutChanged(m_shortcut);
}

void ShortcutRecorder::commit(Shortcut shortcut)
{
    // With a callback the field keeps its old value until the owner calls setShortcut or the
    // store's value changes.
    if (m_onChange) {
        m_onChange(shortcut);
        return;
    }
    if (!m_store)
        return;
    m_store->setShortcut(m_kind, shortcut);
    // The field shows what the store kept, whether or not it announced the change.
    followStore(m_kind);
}

void ShortcutRecorder::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged(recording);
}

void ShortcutRecorder::setShowRejection(bool show)
{
    if (m_showRejection == show)
        return;
    m_showRejection = show;
    Q_EMIT showRejectionChanged(show);
}

QString ShortcutRecorder::rejectionText() const
{
    return m_showRejection ? m_rejectionText : QString();
}

void ShortcutRecorder::flashRejection(Refusal refusal, Shortcut chord)
{
    // The text is set before any signal goes out, so a listener that reads rejectionText in answer
    // gets the new reason.
    switch (refusal) {
    case Refusal::needsModifier:
        m_rejectionText = PlatformTexts::shortcutNeedsModifier();
        break;
    case Refusal::heldElsewhere:
        m_rejectionText = shortcutText(chord.keyCode, chord.modifiers) + QStringLiteral(" is held by another program");
        break;
    case Refusal::noKeyCode:
        m_rejectionText = QStringLiteral("This key has no key code to record");
        break;
    }
    // A second refusal while the first shows says its own reason.
    if (m_showRejection)
        Q_EMIT showRejectionChanged(true);
    setShowRejection(true);
    // Each refusal shows for the whole duration: an earlier one's reset leaves a later one up.
    const quint64 rejection = ++m_rejections;
    // With 2500 ms and refusals at 0 and 1000, the timer at 2500 finds 1 against a count of 2 and
    // does nothing; the one at 3500 hides the text. Having the recorder as context drops the
    // callback if it is destroyed first.
    QTimer::singleShot(m_rejectionDuration, this, [this, rejection] {
        if (rejection == m_rejections)
            setShowRejection(false);
    });
}

} // namespace kestrelink
