#pragma once

#include "core/notes/MeetingChatViewModel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>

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
    explicit MeetingChatMessageRow(const MeetingChatRow& row, QWidget* parent = nullptr);

    const MeetingChatRow& row() const { return m_row; }
    ChatMessageText* answerText() const { return m_answer; }
    QLabel* questionText() const { return m_question; }
    QList<QAbstractButton*> chipButtons() const { return m_chips; }
    QAbstractButton* copyButton() const { return m_copy; }
    QAbstractButton* reviewButton() const { return m_review; }
    QAbstractButton* tryAgainButton() const { return m_tryAgain; }
    // The texts the row shows besides the message itself, in order.
    QStringList labels() const;

Q_SIGNALS:
    void openMeeting(const QUuid& id);
    void copyAnswer(const QString& text);
    void reviewAsNotes(const QString& text);
    void retryAnswer();

private:
    MeetingChatRow m_row;
    ChatMessageText* m_answer = nullptr;
    QLabel* m_question = nullptr;
    QList<QAbstractButton*> m_chips;
    QAbstractButton* m_copy = nullptr;
    QAbstractButton* m_review = nullptr;
    QAbstractButton* m_tryAgain = nullptr;
};

// The chat's messages, 28 px apart. A row is built only when it comes near the visible part;
// until then it holds its place. The list follows a streamed answer while it is scrolled to
// its end, and stops following when the user scrolls up.
class MeetingChatMessageList : public QScrollArea {
    Q_OBJECT
public:
    explicit MeetingChatMessageList(QWidget* parent = nullptr);

    // Shows `rows`: changed rows are built anew, others kept. A new or removed message
    // scrolls to the end, whether or not the list was following.
    void setRows(const QList<MeetingChatRow>& rows);

    bool isFollowing() const { return m_following; }
    void setFollowing(bool following);
    void scrollToBottom();

    // The rows built so far, by message id.
    MeetingChatMessageRow* builtRow(const QUuid& id) const;
    qsizetype builtRowCount() const;

Q_SIGNALS:
    void openMeeting(const QUuid& id);
    void copyAnswer(const QString& text);
    void reviewAsNotes(const QString& text);
    void retryAnswer();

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
    void build(Slot& slot);

    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QList<QUuid> m_order;
    QHash<QUuid, Slot> m_slots;
    bool m_following = true;
    bool m_adjusting = false;
};

} // namespace kestrelink
