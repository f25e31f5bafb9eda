#include "app/shell/MeetingPillRenderer.h"
#include "app/shell/MeetingStatusPill.h"
#include "app/shell/StatusItem.h"
#include "core/shell/MeetingPillGeometry.h"
#include "tests/support/TestHelpers.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace std::chrono_literals;

namespace {

const QColor labelColor(200, 30, 30);

MeetingPillFrame recordingFrame(const MeetingPillRenderer& renderer, const QString& text, bool paused)
{
    MeetingPillFrame frame;
    frame.recording = true;
    frame.paused = paused;
    frame.reduceMotion = true;
    frame.timeText = text;
    frame.animatedWidth = renderer.recordingWidth(text);
    frame.progress = 1.0;
    return frame;
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (test(image.pixelColor(x, y)))
                ++count;
        }
    }
    return count;
}

bool isGreen(QColor c)
{
    return c.alpha() > 200 && c.green() > 200 && c.red() < 140 && c.blue() < 110;
}

bool isDimmedGreen(QColor c)
{
    // The green blended 0.58 of the way to dark grey: about (0.34, 0.61, 0.26).
    return c.alpha() > 200 && std::abs(c.green() - 156) < 24 && std::abs(c.red() - 87) < 24
        && std::abs(c.blue() - 67) < 24;
}

bool isDark(QColor c)
{
    return c.alpha() > 200 && c.lightness() < 90;
}

} // namespace

TEST(MeetingPillRenderer, IdleDrawsOnlyTheGlyphInTheLabelColour)
{
    const MeetingPillRenderer renderer;
    MeetingPillFrame idle;
    const QImage image = renderer.render(QSizeF(28, 22), idle, labelColor);
    const QRect all = image.rect();
    EXPECT_EQ(countPixels(image, all, isGreen), 0);
    // The glyph's frame sits inside the 18 × 18 square at (4, 2); nothing is drawn beyond it.
    const int glyph = countPixels(image, QRect(4, 2, 18, 18), [](QColor c) {
        return c.alpha() > 120 && c.red() > 150 && c.green() < 80;
    });
    EXPECT_GT(glyph, 40);
    EXPECT_EQ(countPixels(image, QRect(23, 0, 5, 22), [](QColor c) { return c.alpha() > 0; }), 0);
}

TEST(MeetingPillRenderer, RecordingPillIsGreenWithTheTimeAndDimsWhenPaused)
{
    const MeetingPillRenderer renderer;
    const QString text = QStringLiteral("07:05");
    const double width = renderer.recordingWidth(text);
    const QSizeF view(MeetingPillGeometry::itemWidth(width), 22);

    const QImage running = renderer.render(view, recordingFrame(renderer, text, false), labelColor);
    // The pill fills from x 1 to its width − 1; a band above the text is plain green.
    EXPECT_GT(countPixels(running, QRect(24, 2, int(width) - 30, 2), isGreen), int(width) - 40);
    EXPECT_EQ(countPixels(running, QRect(int(width) + 1, 0, 1, 22), [](QColor c) { return c.alpha() > 0; }), 0);
    // The glyph turns black over the pill, and the time text is dark ink after x 39.
    EXPECT_GT(countPixels(running, QRect(4, 2, 18, 18), isDark), 30);
    EXPECT_GT(countPixels(running, QRect(39, 4, int(width) - 39 - 8, 14), isDark), 20);
    // The label colour is not used while recording.
    EXPECT_EQ(countPixels(running, running.rect(), [](QColor c) { return c.red() > 150 && c.green() < 80; }), 0);

    const QImage paused = renderer.render(view, recordingFrame(renderer, text, true), labelColor);
    EXPECT_EQ(countPixels(paused, paused.rect(), isGreen), 0);
    EXPECT_GT(countPixels(paused, QRect(24, 2, int(width) - 30, 2), isDimmedGreen), int(width) - 40);
}

TEST(MeetingPillRenderer, WidthGrowsWithTheTimeText)
{
    const MeetingPillRenderer renderer;
    const double short1 = renderer.recordingWidth(QStringLiteral("00:00"));
    EXPECT_EQ(short1, std::ceil(renderer.timeTextWidth(QStringLiteral("00:00")) + 47));
    // Digits share one width: the hour boundary does not move the pill.
    EXPECT_EQ(renderer.recordingWidth(QStringLiteral("59:59")), renderer.recordingWidth(QStringLiteral("60:00")));
    EXPECT_GT(renderer.recordingWidth(QStringLiteral("100:00")), renderer.recordingWidth(QStringLiteral("99:59")));
}

TEST(MeetingPillRenderer, TrayIconShowsTheTileWithTheTimeBadge)
{
    const MeetingPillRenderer renderer;
    const int size = StatusItem::iconPixels;
    MeetingPillFrame idle;
    const QImage idleIcon = renderer.renderTrayIcon(size, idle, labelColor);
    EXPECT_EQ(countPixels(idleIcon, idleIcon.rect(), isGreen), 0);
    EXPECT_GT(countPixels(idleIcon, idleIcon.rect(), [](QColor c) { return c.alpha() > 120 && c.red() > 150; }), 100);

    const QImage running = renderer.renderTrayIcon(size, recordingFrame(renderer, QStringLiteral("07:05"), false), labelColor);
    EXPECT_GT(countPixels(running, running.rect(), isGreen), size * size / 3);
    const QRect badge(0, int(size * 0.62), size, int(size * 0.34));
    const int ink = countPixels(running, badge, isDark);
    EXPECT_GT(ink, 30);
    // A longer time still fits: it is shrunk, never cut at the tile's edges.
    const QImage long1 = renderer.renderTrayIcon(size, recordingFrame(renderer, QStringLiteral("100:00"), false), labelColor);
    EXPECT_GT(countPixels(long1, badge, isDark), 20);
    EXPECT_EQ(countPixels(long1, QRect(0, badge.top(), 2, badge.height()), isDark), 0);

    const QImage paused = renderer.renderTrayIcon(size, recordingFrame(renderer, QStringLiteral("07:05"), true), labelColor);
    EXPECT_EQ(countPixels(paused, paused.rect(), isGreen), 0);
    EXPECT_GT(countPixels(paused, paused.rect(), isDimmedGreen), size * size / 3);
}

// The tray shows the running time and nothing that moves: the pill wakes the program when
// the shown second turns, never in between, and never while paused or idle.
TEST(MeetingStatusPill, WakesOnlyWhenTheShownSecondTurns)
{
    double now = 100.0;
    double elapsed = 5999.25;
    MeetingStatusPill pill([&] { return now; });
    pill.elapsed = [&] { return elapsed; };
    QList<double> widths;
    pill.onWidthChange = [&](double w) { widths << w; };
    int redraws = 0;
    QObject::connect(&pill, &MeetingStatusPill::displayNeeded, [&] { ++redraws; });

    EXPECT_EQ(pill.redrawInterval(), 0ms);
    pill.update(true, false);
    EXPECT_EQ(pill.redrawInterval(), 750ms);
    const double recordingWidth = pill.renderer().recordingWidth(QStringLiteral("99:59"));
    EXPECT_EQ(widths, QList<double>{recordingWidth + 2});
    EXPECT_EQ(pill.frame().timeText, "99:59");

    // The timer's work: at 100 minutes the pill widens, and the next wake is a second on.
    elapsed = 6000.0;
    pill.tick();
    EXPECT_EQ(widths.size(), 2);
    EXPECT_GT(widths.last(), recordingWidth + 2);
    EXPECT_EQ(pill.redrawInterval(), 1000ms);

    for (bool reduce : {false, true}) {
        pill.reduceMotion = [reduce] { return reduce; };
        pill.update(true, true);
        EXPECT_EQ(pill.redrawInterval(), 0ms) << "a paused time stands still";
        pill.update(true, false);
        EXPECT_EQ(pill.redrawInterval(), 1000ms);
    }
    pill.update(false, false);
    EXPECT_EQ(pill.redrawInterval(), 0ms);
    EXPECT_EQ(widths.last(), 28.0);
    const int before = redraws;
    pill.tick();
    EXPECT_EQ(redraws, before);

    // The timer really fires when the second turns, and then not again within the second: each
    // wake shows a second of its own, however late a busy machine lets the timer fire.
    QElapsedTimer clock;
    clock.start();
    pill.elapsed = [&] { return 12.95 + clock.nsecsElapsed() / 1e9; };
    QStringList shown;
    QObject::connect(&pill, &MeetingStatusPill::displayNeeded, [&] { shown << pill.frame().timeText; });
    pill.update(true, false);
    ASSERT_EQ(shown.size(), 1);
    ASSERT_TRUE(kestrelink::test::waitUntil([&] { return shown.size() > 1; }));
    kestrelink::test::spinEventLoop(300ms);
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i], shown[i - 1]) << "woken again within the same second: " << shown.join(u' ').toStdString();
    EXPECT_GT(pill.redrawInterval(), 0ms) << "the next wake is set";
}

// Most desktops put the tray on a dark bar, some on a light one: the idle icon must stand out
// from both. Counted are the icon's pixels that, laid over the bar, differ from it by a
// contrast ratio of at least 3:1.
TEST(StatusItem, IdleIconReadsOnDarkAndLightPanels)
{
    auto luminance = [](QColor c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    StatusItem item(nullptr);
    const QImage icon = item.icon().pixmap(StatusItem::iconPixels).toImage();
    ASSERT_FALSE(icon.isNull());
    for (const QColor panel : {QColor(Qt::black), QColor(0x30, 0x30, 0x30), QColor(0xd6, 0xd6, 0xd6),
                               QColor(0xf6, 0xf5, 0xf4)}) {
        SCOPED_TRACE(panel.name().toStdString());
        QImage shown(icon.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(panel);
        QPainter(&shown).drawImage(0, 0, icon);
        const double background = luminance(panel);
        const int legible = countPixels(shown, shown.rect(), [&](QColor c) {
            const double l = luminance(c);
            return (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05) >= 3.0;
        });
        EXPECT_GT(legible, icon.width() * icon.height() / 12);
    }
}

TEST(StatusItem, TrayIconIsRedrawnAtMostOnceASecond)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{std::chrono::seconds(1000)};
    double elapsed = 10.0;
    double pillNow = 0.0;
    MeetingStatusPill pill([&] { return pillNow; });
    pill.elapsed = [&] { return elapsed; };
    StatusItem item(&pill, [&] { return now; });
    const int initial = item.iconUpdates();
    EXPECT_EQ(initial, 1);

    now += 2s;
    pill.update(true, false); // shows the recording at once
    EXPECT_EQ(item.iconUpdates(), 2);
    EXPECT_EQ(item.tooltip(), "Kestrelink · 00:10");

    // Many frames within the same second: the time moved but the icon waits.
    for (int i = 0; i < 30; ++i) {
        elapsed += 0.04;
        pill.tick();
    }
    elapsed = 11.0;
    pill.tick();
    EXPECT_EQ(item.iconUpdates(), 2);

    now += 1s;
    pill.tick();
    EXPECT_EQ(item.iconUpdates(), 3);
    // Nothing changed: no new icon even after a second.
    now += 1s;
    pill.tick();
    EXPECT_EQ(item.iconUpdates(), 3);

    // The last new icon is a second old: a change shows at once.
    elapsed = 12.0;
    pill.tick();
    EXPECT_EQ(item.iconUpdates(), 4);
    // A change inside the second is drawn once the second has passed, by the item itself.
    elapsed = 13.0;
    pill.tick();
    EXPECT_EQ(item.iconUpdates(), 4);
    now += 1s;
    ASSERT_TRUE(kestrelink::test::waitUntil([&] { return item.iconUpdates() == 5; }));
    EXPECT_EQ(item.tooltip(), "Kestrelink · 00:13");
}
