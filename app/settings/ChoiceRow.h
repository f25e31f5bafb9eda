#pragma once

#include <QAbstractButton>

class QHBoxLayout;
class QLabel;

namespace kestrelink {

// A radio choice drawn as a row: the selection mark, then whatever the page puts after it.
// The whole row takes the click and dims while pressed. The page owns the selection: the
// row shows what `setSelected` last said.
class ChoiceRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceRow(const QString& accessibleName, QWidget* parent = nullptr);

    // Where the page adds the row's content; call `finishContent` when done.
    QHBoxLayout* content() const { return m_content; }
    void finishContent();

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    QLabel* m_mark;
    QHBoxLayout* m_content;
    bool m_selected = false;
};

} // namespace kestrelink
