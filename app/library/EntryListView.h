#pragma once

#include <QFontMetrics>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QUuid>

namespace kestrelink {

// Paints the rows of the entry list: the day lines, and each entry's title, backup mark,
// subtitle and status line on its selection background. Row heights are measured once for
// each title text and width, so a long list lays out quickly.
class EntryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int itemSpacing = 7;
    static constexpr int rowPadding = 11;
    static constexpr int lineSpacing = 6;
    static constexpr int headerTopPadding = 10;
    static constexpr int headerBottomPadding = 3;
    static constexpr int badgeSize = 11;

    explicit EntryRowDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row's parts lie within the row's rectangle.
    QRect frameRect(const QRect& itemRect, const QModelIndex& index) const;
    QRect badgeRect(const QRect& itemRect, const QModelIndex& index) const;

private:
    int titleHeight(const QModelIndex& index, int width) const;
    int contentWidth() const;

    QListView* m_view;
    QFont m_titleFont;
    QFont m_subtitleFont;
    QFont m_statusFont;
    QFont m_headerFont;
    QFontMetrics m_titleMetrics;
    int m_subtitleLine;
    int m_statusLine;
    int m_headerLine;
    // Lines each title takes at the width measured last; titles repeat across entries.
    mutable QHash<QString, int> m_titleLines;
    mutable int m_measuredWidth = -1;
};

// The scrolling list of the library sidebar over an `EntryListModel`: a press on a row picks
// its entry, a right click asks for its menu. From the keyboard, the arrow keys (and Home and
// End) pick the entry above or below the selected one, and the Menu key or Shift+F10 asks for
// the selected entry's menu. The view keeps no selection of its own; the selected entry comes
// from the model and is also told to accessibility tools.
class EntryListView : public QListView {
    Q_OBJECT
public:
    explicit EntryListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void doItemsLayout() override;
    EntryRowDelegate* rowDelegate() const { return m_delegate; }
    // The rectangle of an entry's row in viewport coordinates; empty when it is not listed.
    QRect entryRect(const QUuid& id) const;

Q_SIGNALS:
    void entryPressed(const QUuid& id);
    void entryMenuRequested(const QUuid& id, const QPoint& globalPos);
    // Space on the selected row: its recording plays or pauses, as Space in the player does.
    void playbackToggleRequested(const QUuid& id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;

private:
    void showSelectionToAccessibility();
    void takeFocusWhileListing();
    std::optional<QUuid> entryAt(const QModelIndex& index) const;
    int selectedRow() const;
    // Picks the first entry row from `from` on, going by `step`; false when there is none.
    bool pickEntryFrom(int from, int step);
    bool requestMenuForSelection();
    // Gives `row` its place now, however far the layout in batches has come.
    void layOutThrough(int row);

    EntryRowDelegate* m_delegate;
    bool m_layOutWhole = false;
    Qt::FocusPolicy m_focusPolicy = Qt::StrongFocus;
};

} // namespace kestrelink
