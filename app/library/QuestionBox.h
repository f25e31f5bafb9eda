#pragma once

#include <QWidget>

class QLineEdit;

namespace kestrelink {

class SymbolButton;

// The box under an entry that asks the chat about it: a sparkle, the question field and,
// once anything is typed, the send button. Return sends too.
class QuestionBox : public QWidget {
    Q_OBJECT
public:
    explicit QuestionBox(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    SymbolButton* sendButton() const { return m_send; }
    // Shows `question` unless the field holds it already, and the send button for it.
    void setQuestion(const QString& question);
    void setPlaceholder(const QString& placeholder);

Q_SIGNALS:
    void questionEdited(const QString& question);
    void submitted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_field;
    SymbolButton* m_send;
};

} // namespace kestrelink
