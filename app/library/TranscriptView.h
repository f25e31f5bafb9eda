#pragma once

#include "core/library/TranscriptPassageList.h"

#include <QTextBrowser>
#include <QUuid>

namespace kestrelink {

class PlayFromButtons;

// A transcript as its passages: one read-only, selectable document in which each timed
// passage starts with a play-from button (an anchor) above its text, and the passage playing
// now sits on a faint rounded card. A position change repaints only the passages that started
// or stopped playing; the document is built once per transcript text.
//
// For the keyboard the transcript is one Tab stop, however many passages it holds: Up and Down
// move from passage to passage, and Return (or Space) on one plays from its time, as a click
// on its button does. The passage the keys are at wears a ring round its time.
class TranscriptView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr int passagePadding = 12;
    static constexpr int passageSpacing = 22;
    // Between the view's top and bottom and the cards of the first and last passages.
    static constexpr int edgeSpacing = 6;

    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Shows the passages of `transcript`; the same text again changes nothing. A new text of
    // the same `source` (the entry it belongs to, such as a transcript that grows while it is
    // transcribed) keeps what the reader had: the passage at the top, the scroll offset into
    // it and the selection, where the selected text still stands. Any other text starts at
    // the top.
    void setTranscript(const QString& transcript, const QUuid& source = {});
    // Whether the play-from buttons can play: without audio they show but do nothing.
    void setPlaybackEnabled(bool enabled);
    bool isPlaybackEnabled() const { return m_playbackEnabled; }
    void setPlaybackPosition(double seconds);

    const TranscriptPassageList& passages() const { return m_passages; }
    // The positions in the list of the passages playing now.
    const QList<qsizetype>& currentPassages() const { return m_current; }
    bool isCurrent(qsizetype index) const { return m_current.contains(index); }
    // Where passage `index` and its play-from button are, in viewport coordinates; empty
    // when it has none or is not laid out yet.
    QRect passageRect(qsizetype index) const;
    QRect playButtonRect(qsizetype index) const;
    // The passage Up, Down and Return act on; -1 before the keyboard has been here.
    qsizetype keyboardPassage() const { return m_keyboardPassage; }

Q_SIGNALS:
    // A play-from button was pressed while playback is enabled.
    void playFromRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    struct Layout {
        int firstBlock = -1;
        int lastBlock = -1;
        // The block of the play-from button, or -1.
        int buttonBlock = -1;
    };
    // Where the reader is, in terms that survive a rebuild over the same beginning.
    struct Place {
        int topBlock = -1;
        int offset = 0;
        int anchor = 0;
        int position = 0;
        QString selected;
    };
    Place currentPlace() const;
    void restorePlace(const Place& place);
    void rebuild();
    void anchorActivated(const QUrl& url);
    void playFrom(qsizetype index);
    // Puts the keys at passage `index`, in view, with the text cursor at its start.
    void moveKeyboardTo(qsizetype index);
    // The passage the keys start from when they come: the one playing if it is in view, else
    // the first in view.
    qsizetype passageInView() const;
    void updatePassage(qsizetype index);
    // The ring round a passage's time, a little apart from it.
    static QRect keyboardMark(const QRect& time);
    void paintPassages(QPaintEvent* event);
    QRectF documentRect(qsizetype index) const;
    QRect toViewport(const QRectF& rect) const;

    QString m_transcript;
    QUuid m_source;
    TranscriptPassageList m_passages;
    QList<Layout> m_layout;
    QList<qsizetype> m_current;
    double m_position = 0;
    qsizetype m_keyboardPassage = -1;
    bool m_playbackEnabled = true;
    PlayFromButtons* m_buttons;
};

} // namespace kestrelink
