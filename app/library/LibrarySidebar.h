#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;

namespace kestrelink {

class EntryListModel;
class EntryListView;
class LibraryViewController;
class LibraryViewState;
class RoundIconButton;
class SegmentButton;

// The library's sidebar, 280 points wide: the brand, the Meetings/Dictations switch, the
// searchable entry list, the voice-progress card when there is one, and the settings and
// "More actions" buttons.
class LibrarySidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 280;

    struct Parts {
        LibraryViewState* state = nullptr;
        EntryListModel* list = nullptr;
        LibraryViewController* controller = nullptr;
        // Empty: no card.
        QWidget* voiceProgressCard = nullptr;
        // The "More actions" items that exist; with neither the button is not shown.
        bool hasQuickActions = false;
        bool canImportAudio = false;
    };

    explicit LibrarySidebar(Parts parts, QWidget* parent = nullptr);

    void setBrandIcon(const QIcon& icon);

    QLineEdit* searchField() const { return m_search; }
    EntryListView* listView() const { return m_listView; }
    QLabel* countLabel() const { return m_count; }
    // The placeholder of an empty list and its line of text.
    QWidget* placeholder() const { return m_placeholder; }
    QLabel* placeholderText() const { return m_placeholderText; }
    SegmentButton* meetingsSegment() const { return m_meetings; }
    SegmentButton* dictationsSegment() const { return m_dictations; }
    RoundIconButton* settingsButton() const { return m_settingsButton; }
    RoundIconButton* moreButton() const { return m_moreButton; }
    QMenu* moreMenu() const { return m_moreMenu; }

Q_SIGNALS:
    void settingsRequested();
    void importAudioRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeBrandHeader();
    QWidget* makeSectionSwitch();
    QWidget* makeListArea();
    QWidget* makeBottomBar(bool hasQuickActions, bool canImportAudio);
    void sectionChanged();
    void listingChanged();
    void placePlaceholder();

    Parts m_parts;
    QLabel* m_brandIcon = nullptr;
    SegmentButton* m_meetings = nullptr;
    SegmentButton* m_dictations = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_search = nullptr;
    EntryListView* m_listView = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderText = nullptr;
    RoundIconButton* m_settingsButton = nullptr;
    RoundIconButton* m_moreButton = nullptr;
    QMenu* m_moreMenu = nullptr;
};

} // namespace kestrelink
