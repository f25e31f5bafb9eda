#pragma once

#include <QToolButton>

class QLabel;

namespace kestrelink {

// A flat text button that opens its menu at once: its text followed by a small chevron, kept
// a gap apart by a layout instead of the style's menu arrow, which sits against the text.
// The chevron takes the button's text colour and scales with its font.
class MenuChip : public QToolButton {
    Q_OBJECT
public:
    explicit MenuChip(QWidget* parent = nullptr);

    // Sets the button's text, which is also what assistive tools read.
    void setLabel(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The room between the end of the text and the chevron.
    static constexpr int chevronGap = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawChevron();

    QLabel* m_name;
    QLabel* m_chevron;
};

} // namespace kestrelink
