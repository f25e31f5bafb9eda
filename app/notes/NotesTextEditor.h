#pragma once

#include <QTextEdit>

#include <functional>

namespace kestrelink {

// A plain-text editor for notes, 15 px with 5 px between lines on no background of its own.
// What the user types goes to `onTyped`; when that refuses it (the library cannot save), the
// editor shows the stored text again. Leaving the editor calls `onLeave`.
//
// A text edit shows no-break spaces as spaces and every kind of line break as a new line. The
// stored text keeps them: an edit changes only the stretch the user changed, and a stored text
// that differs from the shown one only in that way leaves the editor, its selection and its
// undo steps as they are.
class NotesTextEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit NotesTextEditor(QWidget* parent = nullptr);

    // Shows `text` unless it already does, keeping the cursor where it can.
    void showStoredText(const QString& text);
    // The notes as stored, with the user's edits.
    QString text() const { return m_stored; }
    // `text` as this editor shows it: the form two texts are compared in.
    static QString shownForm(const QString& text);

    std::function<bool(const QString&)> onTyped;
    std::function<QString()> storedText;
    std::function<void()> onLeave;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void typed();
    void applyLineSpacing();
    // The document's text with its paragraphs joined by line feeds, other characters as they are.
    QString editorText() const;

    bool m_showing = false;
    QString m_stored;
    // What the editor held when `m_stored` was last shown or typed.
    QString m_shown;
};

} // namespace kestrelink
