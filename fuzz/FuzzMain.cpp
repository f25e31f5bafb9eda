// libFuzzer's entry points for a program that links exactly one target.
#include "fuzz/FuzzTarget.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kestrelink::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (targets().size() != 1) {
        std::fprintf(stderr, "a fuzz program links one target, this one has %zu\n", targets().size());
        std::abort();
    }
    // Readers log what they reject; millions of lines would only slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Check check;
    targets().front().run(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), check);
    if (!check.passed()) {
        std::fprintf(stderr, "%s: property broken: %s\n", targets().front().name, qUtf8Printable(check.failure()));
        std::abort();
    }
    return 0;
}
