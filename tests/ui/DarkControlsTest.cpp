// The standard controls inside the dark windows, under a desktop whose theme is light: the
// program's own style draws them dark all the same.
#include "app/ui/DarkAppearance.h"
#include "app/ui/DarkControlsStyle.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/SettingsForm.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrelink;

namespace {

int lightness(const QImage& image, QPoint at)
{
    return QColor(image.pixel(at)).lightness();
}

class DarkControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_style = QApplication::style()->name();
        m_palette = QApplication::palette();
        // A light desktop theme, as most desktops ship.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QPalette light = QApplication::style()->standardPalette();
        light.setColor(QPalette::Button, QColor(240, 240, 240));
        light.setColor(QPalette::Window, QColor(246, 245, 244));
        QApplication::setPalette(light);
    }
    void TearDown() override
    {
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }

    QString m_style;
    QPalette m_palette;
};

TEST_F(DarkControlsTest, ButtonsAndMenusAreDarkUnderALightDesktopTheme)
{
    // What a light theme draws, to show the test would see the difference.
    auto lightButton = std::make_unique<QPushButton>(QStringLiteral("Test connection"));
    lightButton->resize(160, 30);
    EXPECT_GT(lightness(lightButton->grab().toImage(), {6, 15}), 180);

    DarkControlsStyle::applyToApplication();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), DarkAppearance::palette().color(QPalette::Window));

    struct Case {
        const char* name;
        bool enabled;
        bool flat;
    };
    for (const Case& c : {Case{"enabled", true, false}, Case{"disabled", false, false}, Case{"flat link", true, true}}) {
        SCOPED_TRACE(c.name);
        // A window of no dark page (a sheet, a dialog): what the application gives it.
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* button = new QPushButton(QStringLiteral("Add Provider"), &page);
        button->setEnabled(c.enabled);
        button->setFlat(c.flat);
        layout->addWidget(button);
        page.resize(200, 60);
        page.show();
        const QImage shot = button->grab().toImage();
        // Away from the label: the capsule's fill over the dark page, never a light panel.
        EXPECT_LT(lightness(shot, {6, button->height() / 2}), 70);
        EXPECT_TRUE(button->testAttribute(Qt::WA_Hover));
    }

    // A menu is a window of its own and takes nothing from the page that opens it.
    QMenu menu;
    menu.addAction(QStringLiteral("Claude"));
    menu.addAction(QStringLiteral("OpenAI"));
    menu.resize(menu.sizeHint());
    const QImage shot = menu.grab().toImage();
    EXPECT_LT(lightness(shot, {shot.width() - 4, shot.height() / 2}), 70);
}

// The settings pages and a page that scrolls by itself share one near-black ground and the thin
// scroll bars.
TEST_F(DarkControlsTest, ScrollingPagesShareTheSettingsGround)
{
    SettingsForm form;
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* scroll = new QScrollArea(&page);
    layout->addWidget(scroll);
    SettingsForm::styleScrollingPage(&page, scroll);
    for (QWidget* ground : {static_cast<QWidget*>(&form), &page}) {
        EXPECT_EQ(ground->palette().color(QPalette::Window), SettingsForm::backgroundColor());
        EXPECT_TRUE(ground->autoFillBackground());
    }
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(&form), static_cast<QAbstractScrollArea*>(scroll)}) {
        area->verticalScrollBar()->ensurePolished();
        EXPECT_EQ(area->verticalScrollBar()->sizeHint().width(), OverlayScrollbars::thickness);
    }
}

} // namespace
