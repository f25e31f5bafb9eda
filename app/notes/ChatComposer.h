#pragma once

#include <QPlainTextEdit>

namespace kestrelink {

// The chat's question field: plain text in 14 px that grows with its text from 24 px to six
// lines and then scrolls. Return and keypad Enter send, with Shift they break the line; while
// an input method composes a character, the keys are the input method's.
class ChatComposer : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatComposer(QWidget* parent = nullptr);

    // Shows `draft` unless the field already holds it, so typing keeps the cursor.
    void setDraft(const QString& draft);
    QString draft() const { return toPlainText(); }

    // The height the field takes at `width`.
    int heightForText(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void draftEdited(const QString& draft);
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_composing = false;
    int m_lastWidth = -1;
};

} // namespace kestrelink
