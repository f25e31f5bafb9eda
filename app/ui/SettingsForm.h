#pragma once

#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace kestrelink {

class WorkingControlFocus;

// One group of a settings page: its title above, its rows in one rounded box with a line
// between each two visible rows, and its footer below.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    // An empty title shows no header.
    explicit SettingsSection(const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // Adds a row to the box. The row keeps its own visibility; hidden rows take no space.
    void addRow(QWidget* row);
    // A row with a label at the leading edge and a control at the trailing edge.
    QWidget* addLabeledRow(QWidget* label, QWidget* control);
    void setFooter(const QString& text);
    QLabel* headerLabel() const { return m_header; }
    QLabel* footerLabel() const { return m_footer; }
    // A section without rows shows no box (a section that only carries a footer).
    QWidget* box() const { return m_box; }

private:
    QString m_title;
    QLabel* m_header = nullptr;
    QWidget* m_box;
    QVBoxLayout* m_rows;
    QLabel* m_footer;
};

// The frame of a form page: its sections top to bottom in a scroll area whose own background
// is hidden, over an opaque near-black that reaches under all edges. The page is always dark.
class SettingsForm : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // The one section builder of the form pages.
    SettingsSection* addSection(const QString& title = {});
    // A section another feature brings whole, with its own header.
    void addCustomSection(QWidget* section);
    QList<SettingsSection*> sections() const;
    // The section with this title, if any.
    SettingsSection* section(const QString& title) const;

    static QColor backgroundColor();
    static QPalette palette();
    // The settings pages' ground for a page that scrolls by itself (the Cloud Library page):
    // the same near-black under the whole page, and the thin scroll bars of the panels.
    static void styleScrollingPage(QWidget* page, QAbstractScrollArea* scroll);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* m_content;
    QVBoxLayout* m_sections;
    // A page's "Test connection" or "Save", disabled while it works, keeps the focus's place.
    WorkingControlFocus* m_workingFocus;
};

// The type sizes and colours of the form pages.
namespace SettingsStyle {

QColor secondaryText();
// A label in the caption, callout or sub-headline size.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
QLabel* callout(const QString& text, QWidget* parent = nullptr);
QLabel* subheadline(const QString& text, QWidget* parent = nullptr);
// A label drawn in `color`.
void setTextColor(QLabel* label, const QColor& color);
// A flat button that reads as a link: its title, then an arrow that points out.
QPushButton* link(const QString& title, QWidget* parent = nullptr);
// A symbol at `size` in `color`, as a label.
QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent = nullptr);
// A plain container for a row's content, laid out horizontally without margins.
QWidget* row(QWidget* parent = nullptr);
// A one-pixel line across the width, between the parts of a page.
QWidget* divider(QWidget* parent = nullptr);

} // namespace SettingsStyle

} // namespace kestrelink
