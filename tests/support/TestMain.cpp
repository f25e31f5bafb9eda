// Entry point of every test executable. The application object depends on what the
// suite needs: `x11` suites talk to the real display, all others run offscreen, on one screen
// of the size KESTRELINK_SCREEN gives ("1280x720x24", as the rig's X server takes it) when set.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    const bool needsDisplay = std::strcmp(KESTRELINK_TEST_LABEL, "x11") == 0;
    if (needsDisplay) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "x11 suites need an X display (run them through scripts/test)\n");
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Read by the platform plugin as the application starts.
    QTemporaryFile screens;
    const QList<QByteArray> size = qgetenv("KESTRELINK_SCREEN").split('x');
    if (!needsDisplay && size.size() >= 2 && screens.open()) {
        const QJsonObject screen{{"name", "Screen"}, {"x", 0}, {"y", 0}, {"width", size[0].toInt()},
                                 {"height", size[1].toInt()}, {"logicalDpi", 96}, {"logicalBaseDpi", 96}, {"dpr", 1}};
        screens.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelink"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrelink.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
