#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>

namespace kestrelink {

// The painted buttons of the library window. Each takes clicks over its whole frame and dims
// while pressed (the full-area button look).

// A segment of the Meetings/Dictations switch: its name on a light rounded fill when chosen.
class SegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SegmentButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol centred on a dark circle, 40 points across (the sidebar's bottom bar).
class RoundIconButton : public QAbstractButton {
    Q_OBJECT
public:
    RoundIconButton(const QString& symbol, const QString& tooltip, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// A wide button of a symbol and a title, leading-aligned, on a light rounded fill while it
// is the chosen one (the settings sidebar).
class SidebarButton : public QAbstractButton {
    Q_OBJECT
public:
    SidebarButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// One source choice of the record-a-meeting popover: a symbol above a label on a card whose
// fill and border brighten while it is the chosen one.
class OptionCard : public QAbstractButton {
    Q_OBJECT
public:
    OptionCard(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QColor fill() const;
    QColor border() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// The opaque ground of the window's main area, right of the sidebar.
QColor mainAreaColor();

// Lets the surface behind a text field or view show through it; its text keeps the window's
// colours (a style sheet would replace them with the application's).
void makeBackgroundClear(QWidget* widget);

// A tab of an entry's detail: its name on a light capsule with a thin border while chosen.
class TabCapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TabCapsuleButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A paragraph of plain text, wrapped to its width, with extra space between its lines.
class ParagraphLabel : public QLabel {
    Q_OBJECT
public:
    ParagraphLabel(int size, QFont::Weight weight, const QColor& color, int lineSpacing, QWidget* parent = nullptr);
    void setParagraph(const QString& text);
    // The text as given, without the markup that spaces its lines.
    const QString& paragraph() const { return m_paragraph; }

private:
    QString m_paragraph;
    int m_lineSpacing;
};

} // namespace kestrelink
