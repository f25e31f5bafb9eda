/*
 * Checks a text button's size, its dimming and its clicks. The size is compared with font metrics
 * taken independently of the button, and the dimming is measured by drawing the button on black
 * and taking the brightest pixel, so no reference picture is needed. The press and the clicks are
 * simulated mouse events on a button that is never shown.
 */
#include "app/ui/CaptionButton.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"

#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrelink;

namespace {

// Leaving out DrawWindowBackground keeps the black fill behind the widget, so the light in the
// image comes from what the widget paints itself.
QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

int brightest(const QImage& image)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, qGray(image.pixel(x, y)));
    return most;
}

} // namespace

TEST(CaptionButtonTest, ItsSizeIsItsTextAndSymbolWithThePadding)
{
    const QFont font = panelFont(11);
    const QFontMetrics metrics(font);
    struct Row {
        const char* text;
        bool symbol;
        const char* shown;
    } const rows[] = {
        {"Review as notes", false, "Review as notes"},
        {"Try again", true, "Try again"},
        {"[M2] R&&D review", false, "[M2] R&D review"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CaptionButton button(QString::fromUtf8(row.text), font, 1);
        // Measures the text as shown: the doubled ampersand is drawn as one, and measuring the raw
        // text would come out too wide.
        int width = metrics.size(Qt::TextSingleLine, QString::fromUtf8(row.shown)).width();
        if (row.symbol) {
            button.setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("arrow.clockwise"), 11, Qt::white, 1)));
            button.setIconSize(QSize(11, 11));
            width += 11 + CaptionButton::iconSpacing;
        }
        // The padding of 1 counts above and below, hence 2; the width gets none.
        EXPECT_EQ(button.sizeHint(), QSize(width, std::max(metrics.height(), row.symbol ? 11 : 0) + 2));
        EXPECT_EQ(button.minimumSizeHint(), button.sizeHint()) << "a caption never shortens its text";
    }
}

TEST(CaptionButtonTest, ADisabledCaptionIsDimmedAndClicksOnlyWhileEnabled)
{
    CaptionButton button(QStringLiteral("Review as notes"), panelFont(11), 1);
    setTextColor(&button, Qt::white);
    // No layout sizes the button, and rendered() takes its image size from the widget.
    button.resize(button.sizeHint());
    QSignalSpy clicks(&button, &QAbstractButton::clicked);

    const int enabled = brightest(rendered(button));
    EXPECT_GT(enabled, 200) << "the text is drawn in the palette's colour";
    // Press and release are sent apart because the pressed opacity can be seen only between them.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(FullAreaButtonStyle::opacity(&button), FullAreaButtonStyle::pressedOpacity);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(FullAreaButtonStyle::opacity(&button), 1.0);
    EXPECT_EQ(clicks.count(), 1);

    button.setEnabled(false);
    const int disabled = brightest(rendered(button));
    EXPECT_GT(disabled, 0) << "still legible";
    EXPECT_LT(disabled, enabled / 2);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}
