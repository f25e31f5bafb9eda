#pragma once

#include <QTextEdit>

#include <functional>

namespace kestrelink {

// A plain-text editor for notes, 15 px with 5 px between lines on no background of its own.
// What the user types goes to `onTyped`; when that refuses it (the library cannot save), the
// editor shows the stored text again. Leaving the editor calls `onLeave`.
class NotesTextEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit NotesTextEditor(QWidget* parent = nullptr);

    // Shows `text` unless it already does, keeping the cursor where it can.
    void showStoredText(const QString& text);
    QString text() const { return toPlainText(); }

    std::function<bool(const QString&)> onTyped;
    std::function<QString()> storedText;
    std::function<void()> onLeave;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void typed();
    void applyLineSpacing();

    bool m_showing = false;
};

} // namespace kestrelink
