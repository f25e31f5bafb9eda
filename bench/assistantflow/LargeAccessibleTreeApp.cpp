// A separate program for the benchmarks: a window with thousands of accessible controls in
// rows, and a text field after all of them that holds the focus and a selection. A search
// for the focused object that walks the tree meets every control before the field.
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("rows"),
                                        QStringLiteral("n"), QStringLiteral("50"));
    const QCommandLineOption columnsOption(QStringLiteral("columns"), QStringLiteral("columns"),
                                           QStringLiteral("n"), QStringLiteral("60"));
    parser.addOptions({rowsOption, columnsOption});
    parser.process(app);
    const int rows = parser.value(rowsOption).toInt();
    const int columns = parser.value(columnsOption).toInt();

    QWidget window;
    window.setWindowTitle(QStringLiteral("large tree"));
    auto* layout = new QVBoxLayout(&window);
    layout->setSpacing(0);
    layout->setContentsMargins(2, 2, 2, 2);
    for (int row = 0; row < rows; ++row) {
        auto* line = new QWidget;
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setSpacing(0);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        for (int column = 0; column < columns; ++column) {
            auto* box = new QCheckBox;
            box->setAccessibleName(QStringLiteral("option %1.%2").arg(row).arg(column));
            lineLayout->addWidget(box);
        }
        layout->addWidget(line);
    }
    auto* field = new QLineEdit(QStringLiteral("hello brave new world"));
    layout->addWidget(field);
    window.show();
    window.raise();
    window.activateWindow();
    field->setFocus();
    field->setSelection(6, 5);
    QTimer::singleShot(0, [&window] {
        std::printf("ready:%llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
