#pragma once

#include "core/notes/MeetingChatViewModel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace kestrelink {

class ChatMessageText;

// One message: the question on the trailing side in a faint bubble, or the answer on the
// leading side with its sources and actions.
class MeetingChatMessageRow : public QWidget {
    Q_OBJECT
public:
    // How long Copy reads "Copied" after a press, as the notes' copy does.
    static constexpr std::chrono::milliseconds copiedDisplay{1500};

    // `answer`, when given, is the text view of this message's earlier row, shown again with
    // the paragraphs it has laid out already.
    explicit MeetingChatMessageRow(const MeetingChatRow& row, QWidget* parent = nullptr,
                                   ChatMessageText* answer = nullptr);

    const MeetingChatRow& row() const { return m_row; }
    // Shows `row` without building anything anew when only its text changed; false when its
    // parts differ and the row must be built again.
    bool showInPlace(const MeetingChatRow& row);
    // Hands the answer's text view over to a new row of the same message.
    ChatMessageText* takeAnswerText();
    ChatMessageText* answerText() const { return m_answer; }
    QLabel* questionText() const { return m_question; }
    QList<QAbstractButton*> chipButtons() const { return m_chips; }
    QAbstractButton* copyButton() const { return m_copy; }
    QAbstractButton* reviewButton() const { return m_review; }
    QAbstractButton* tryAgainButton() const { return m_tryAgain; }
    QAbstractButton* providerSettingsButton() const { return m_providerSettings; }
    // The texts the row shows besides the message itself, in order.
    QStringList labels() const;
    // What the keyboard focus reaches in the row, in the order it is read.
    QList<QWidget*> focusOrder() const;

Q_SIGNALS:
    // The row's parts that take the focus were made anew.
    void stopsChanged();
    void openMeeting(const QUuid& id);
    void copyAnswer(const QString& text);
    void reviewAsNotes(const QString& text);
    void retryAnswer();
    void openProviderSettings();

private:
    // The parts below the message: source chips, error, stopped note and actions.
    void showTail(const MeetingChatRow& row);
    void showCopied(bool copied);

    MeetingChatRow m_row;
    // The bubble's column, which the parts below the message end.
    QVBoxLayout* m_column = nullptr;
    QWidget* m_tail = nullptr;
    ChatMessageText* m_answer = nullptr;
    QLabel* m_question = nullptr;
    QList<QAbstractButton*> m_chips;
    QAbstractButton* m_copy = nullptr;
    QAbstractButton* m_review = nullptr;
    QAbstractButton* m_tryAgain = nullptr;
    QAbstractButton* m_providerSettings = nullptr;
    QTimer m_copiedTimer;
};

// The chat's messages, 28 px apart. A row is built only when it comes near the visible part;
// until then it holds its place. The list follows a streamed answer while it is scrolled to
// its end, and stops following when the user scrolls up.
class MeetingChatMessageList : public QScrollArea {
    Q_OBJECT
public:
    explicit MeetingChatMessageList(QWidget* parent = nullptr);

    // Shows `rows`: a row whose text changed shows the new text in place, a row whose parts
    // changed is built anew, others are kept. A new or removed message scrolls to the end,
    // whether or not the list was following. The row of `growing`, once listed, is left as it
    // is: a growing answer shows its text at the display's pace, through `updateRow`.
    void setRows(const QList<MeetingChatRow>& rows, const QUuid& growing = QUuid());
    // Shows the new state of one row already listed.
    void updateRow(const MeetingChatRow& row);

    // The colour the list stands on. An opaque one makes the list draw it itself, so that
    // following an answer moves what is drawn instead of drawing the whole list again.
    void setSurface(const QColor& color);

    bool isFollowing() const { return m_following; }
    void setFollowing(bool following);
    void scrollToBottom();

    // The rows built so far, by message id.
    MeetingChatMessageRow* builtRow(const QUuid& id) const;
    qsizetype builtRowCount() const;
    // What the keyboard focus reaches in the rows built so far, top to bottom.
    QList<QWidget*> focusOrder() const;

Q_SIGNALS:
    // Rows were built, or parts of a row that take the focus were made anew: rows are built
    // as they come near, after the controls around the list.
    void stopsChanged();
    void openMeeting(const QUuid& id);
    void copyAnswer(const QString& text);
    void reviewAsNotes(const QString& text);
    void retryAnswer();
    void openProviderSettings();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Slot {
        QWidget* holder = nullptr;
        MeetingChatRow row;
        QPointer<MeetingChatMessageRow> built;
    };

    void buildNearViewport();
    void build(Slot& slot, ChatMessageText* answer = nullptr);
    void show(Slot& slot, const MeetingChatRow& row);
    // Lays out the levels above a row that changed, within one turn of the event loop.
    void placeGrown(const Slot& slot);
    // The column as high as its rows at the list's width, and never lower than the list.
    void fitContent();

    QWidget* m_content = nullptr;
    // The rows' holders, top to bottom, above a stretch.
    QVBoxLayout* m_column = nullptr;
    QList<QUuid> m_order;
    QHash<QUuid, Slot> m_slots;
    bool m_following = true;
    bool m_adjusting = false;
};

} // namespace kestrelink
