#pragma once

#include <QAbstractButton>

namespace kestrelink {

// A button that is only a caption: an optional small symbol (the button's icon) and a line of
// text in the palette's button-text colour, with the full-area button look and the focus ring.
// It draws itself: a style sheet per button made showing a row of them cost a frame.
// An ampersand in the text marks a shortcut, as on a push button ("&&" shows one).
class CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    // `verticalPadding` is added above and below the text.
    CaptionButton(const QString& text, const QFont& font, int verticalPadding, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The gap between the symbol and the text, as a push button has it.
    static constexpr int iconSpacing = 4;
    // Text and symbol of a disabled caption: white at this alpha, over the dark panels.
    static constexpr int disabledAlpha = 60;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_verticalPadding;
};

} // namespace kestrelink
