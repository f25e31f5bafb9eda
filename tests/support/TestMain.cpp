// Entry point of every test executable. The application object depends on what the
// suite needs: `x11` suites talk to the real display, all others run offscreen.
#include <QApplication>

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelink"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrelink.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
