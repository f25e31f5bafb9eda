#pragma once

#include "core/notes/MeetingNotesOutline.h"

#include <QPointer>
#include <QScrollArea>
#include <QSet>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QVBoxLayout;

namespace kestrelink {

// A meeting's notes as a readable document: one block per section with its title, Markdown
// paragraphs and task lines as check boxes that tick in place. Ticking rewrites that one line
// of the notes through the binding. A section with a long list shows its first three items
// and a button for the rest. Sections are built as they come into view, so long notes show
// at once; a redraw rebuilds only the sections whose lines changed.
class MeetingNotesDocument : public QScrollArea {
    Q_OBJECT
public:
    // Where the notes are read on every redraw and where a tick writes them.
    struct Binding {
        std::function<QString()> read;
        std::function<void(const QString&)> write;
    };

    explicit MeetingNotesDocument(QWidget* parent = nullptr);

    void setBinding(Binding binding);
    // A fixed text, as under review: its check boxes show the text but never write it.
    void setFixedText(const QString& text);
    // Without interaction the check boxes are disabled.
    void setInteractive(bool interactive);
    bool isInteractive() const { return m_interactive; }
    // Reads the notes again and redraws the sections that changed.
    void refresh();

    QString text() const { return m_text; }
    qsizetype sectionCount() const { return m_slots.size(); }
    // The block of one section; an unbuilt section is an empty block of its estimated height.
    QWidget* sectionWidget(qsizetype index) const { return m_slots.at(index).frame; }
    bool isSectionBuilt(qsizetype index) const { return m_slots.at(index).body != nullptr; }
    // The check boxes of the built sections, in order.
    QList<QCheckBox*> taskBoxes() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Slot {
        MeetingNotesOutline::Section section;
        QWidget* frame = nullptr;
        QPointer<QWidget> body;
    };

    void draw(const QString& text);
    void buildVisible();
    void build(Slot& slot);
    void unbuild(Slot& slot);
    int contentWidth() const;
    int slotHeight(const Slot& slot, int width) const;
    QWidget* makeTaskRow(const MeetingNotesOutline::Line& task, QWidget* parent);
    void toggleTask(bool ticked, int lineIndex, const QString& trimmed, QPointer<QCheckBox> box);
    void toggleExpanded(int sectionId);

    Binding m_binding;
    QString m_text;
    bool m_interactive = true;
    QSet<int> m_expanded;
    QList<Slot> m_slots;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
};

} // namespace kestrelink
