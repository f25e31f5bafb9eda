#pragma once

#include "core/notes/MeetingChatViewModel.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <expected>
#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kestrelink {

class ChatComposer;
class LibraryViewState;
class MeetingChatMessageList;

namespace platform {
class Clipboard;
}

// A question card of the empty chat: a symbol, a title and a subtitle, in a faint rounded box
// that lightens under the pointer. Three in a row as tiles, or one under another as lines.
class MeetingChatSuggestionCard : public QAbstractButton {
    Q_OBJECT
public:
    MeetingChatSuggestionCard(const MeetingChatSuggestion& suggestion, QColor accent, QWidget* parent = nullptr);

    const MeetingChatSuggestion& suggestion() const { return m_suggestion; }
    void setTile(bool tile);
    bool isTile() const { return m_tile; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateHover(bool hovered);

    MeetingChatSuggestion m_suggestion;
    QColor m_accent;
    bool m_tile = true;
    bool m_hovered = false;
    // 0 at rest, 1 under the pointer, eased in between.
    qreal m_hover = 0;
    QVariantAnimation* m_hoverAnimation = nullptr;
};

// The send or stop button of the composer.
class MeetingChatActionButton : public QAbstractButton {
    Q_OBJECT
public:
    MeetingChatActionButton(QColor accent, QWidget* parent = nullptr);

    // Stop while an answer runs, else send (lit when something can be sent).
    void setMode(bool stop, bool canSend);
    bool isStop() const { return m_stop; }

    // The button, and room round it for the focus ring.
    QSize sizeHint() const override { return {38, 38}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    bool m_stop = false;
    bool m_canSend = false;
};

// The chat about one entry: its empty state with suggestions, or its messages; under them the
// composer with the meetings a question is about, and the footer. The draft is the window's
// question. The view is made for one entry; another entry gets a new view.
class MeetingChatView : public QWidget {
    Q_OBJECT
public:
    struct Context {
        LibraryViewState* state = nullptr;
        std::function<void(const QUuid& id)> openMeeting;
        std::function<void()> reviewNotes;
        // Shows the AI Provider page at the key an answer failed for; none shows no way there.
        std::function<void()> openProviderSettings;
        platform::Clipboard* clipboard = nullptr;
        QColor accent = QColor::fromRgbF(0.65f, 0.76f, 0.98f);
        // The colour the view stands on, when it is one opaque colour.
        QColor surface;
    };

    // Takes `model`.
    MeetingChatView(MeetingChatViewModel* model, Context context, QWidget* parent = nullptr);

    MeetingChatViewModel& model() const { return *m_model; }

    // The draft as the window holds it.
    QString draft() const;
    void send();
    // Shows why a question or a retry was not sent, or clears that; true when it was.
    bool said(const std::expected<void, QString>& sent);
    void askSuggestion(const QString& question);
    void copyAnswer(const QString& text);
    void reviewAsNotes(const QString& text);
    void retryAnswer();

    // The parts, for the window and its tests.
    bool showsEmptyState() const;
    QList<MeetingChatSuggestionCard*> suggestionCards() const { return m_cards; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QLabel* emptySubtitle() const { return m_emptySubtitle; }
    QLabel* hintLabel() const { return m_hint; }
    MeetingChatMessageList* messageList() const { return m_list; }
    ChatComposer* composer() const { return m_composer; }
    QLabel* placeholderLabel() const { return m_placeholder; }
    MeetingChatActionButton* actionButton() const { return m_action; }
    QToolButton* scopeButton() const { return m_scope; }
    QMenu* scopeMenu() const { return m_scopeMenu; }
    QAbstractButton* chooseButton() const { return m_choose; }
    QLabel* contextCountLabel() const { return m_count; }
    QLabel* recordingLabel() const { return m_recording; }
    // Why the last question or retry was not sent.
    QLabel* refusalLabel() const { return m_error; }
    // The meeting chooser while it is open.
    QWidget* chooser() const { return m_chooser; }
    QList<QCheckBox*> chooserToggles() const;
    void toggleChooser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeEmptyState();
    QWidget* makeComposerArea();
    void refresh();
    void scheduleRefresh();
    void showLiveText();
    // At most once a frame.
    void scheduleLiveText();
    void refreshContext();
    void refreshChooser();
    void layoutCards();
    // Tab reads the messages top to bottom, then the composer's controls.
    void orderFocus();

    MeetingChatViewModel* m_model = nullptr;
    Context m_context;

    QStackedWidget* m_main = nullptr;
    QScrollArea* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptySubtitle = nullptr;
    QWidget* m_cardsHolder = nullptr;
    QList<MeetingChatSuggestionCard*> m_cards;
    QWidget* m_hintRow = nullptr;
    QLabel* m_hint = nullptr;
    MeetingChatMessageList* m_list = nullptr;

    QLabel* m_error = nullptr;
    std::optional<QString> m_refusal;
    ChatComposer* m_composer = nullptr;
    QLabel* m_placeholder = nullptr;
    MeetingChatActionButton* m_action = nullptr;
    QToolButton* m_scope = nullptr;
    QMenu* m_scopeMenu = nullptr;
    QAbstractButton* m_choose = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_recording = nullptr;
    QPointer<QWidget> m_chooser;
    bool m_shownMessages = false;
    QTimer m_liveText;
    // The view missed a change while hidden.
    bool m_stale = false;
    bool m_shownOnce = false;
    bool m_refreshScheduled = false;
};

} // namespace kestrelink
