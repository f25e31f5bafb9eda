// A separate program with one text field, driven by the X11 tests: it shows the field with
// the given text and selection, and reports on stdout every change of the field's text and
// when its window has the keyboard ("active"), and each Escape the field receives ("escape").
#include <QApplication>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("initial text"),
                                  QStringLiteral("text"));
    const QCommandLineOption start(QStringLiteral("select-start"), QStringLiteral("start"),
                                   QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption length(QStringLiteral("select-length"), QStringLiteral("length"),
                                    QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("window title"),
                                   QStringLiteral("title"), QStringLiteral("field app"));
    parser.addOptions({text, start, length, title});
    parser.process(app);

    QLineEdit field;
    field.setWindowTitle(parser.value(title));
    QPixmap icon(32, 32);
    icon.fill(QColor(220, 30, 30));
    field.setWindowIcon(QIcon(icon));
    field.setText(parser.value(text));
    field.resize(420, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& value) {
        std::printf("text:%s\n", value.toUtf8().constData());
        std::fflush(stdout);
    });
    // Escape changes nothing in a line edit; the tests still need to know it arrived.
    struct EscapeReporter : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                std::printf("escape\n");
                std::fflush(stdout);
            }
            return false;
        }
    } escapeReporter;
    field.installEventFilter(&escapeReporter);
    field.show();
    field.raise();
    field.activateWindow();
    field.setFocus();
    field.setSelection(parser.value(start).toInt(), parser.value(length).toInt());
    // Keys sent before the window has the keyboard would go elsewhere.
    auto reportActive = [&field](QWindow* window) {
        if (window && window == field.windowHandle()) {
            std::printf("active\n");
            std::fflush(stdout);
        }
    };
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, reportActive);
    QTimer::singleShot(0, [&field] {
        std::printf("ready:%llu\n", static_cast<unsigned long long>(field.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
