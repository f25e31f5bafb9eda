// libFuzzer's entry points for a program that links exactly one target.
#include "fuzz/FuzzTarget.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kestrelink::fuzz;

// AddressSanitizer records the stack of every allocation by walking frame pointers, and the
// system's Qt is built without them: the walk picks up stray words past the first Qt frame, so
// nearly every allocation made inside Qt files a new "unique" stack and the record grows for
// as long as the run lasts (an hour's run passed 2 GB with no leak at all). Error reports keep
// the stack of the bad access itself; for the allocation's stack as well, rerun a finding with
// ASAN_OPTIONS=malloc_context_size=30:fast_unwind_on_malloc=0, which overrides this.
// A quarantine of 32 MB instead of 256 still holds freed memory for many inputs after the one
// that freed it, and runs allocation-heavy targets (Markdown) a third faster: freed memory comes
// back while still cached.
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=0:quarantine_size_mb=32";
}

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
