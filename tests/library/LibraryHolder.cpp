// Opens the library folder named on the command line in a process of its own, says on stdout
// whether it holds the library ("holding") or opened it read-only ("read-only"), and keeps it
// open until its standard input closes or it is killed.
#include "core/library/LibraryStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY-FOLDER\n", argv[0]);
        return 2;
    }
    kestrelink::LibraryStore store(QString::fromLocal8Bit(argv[1]));
    std::printf("%s\n", store.isReadOnly() ? "read-only" : "holding");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
