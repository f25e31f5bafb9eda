#pragma once

#include <QByteArrayView>
#include <QString>

#include <expected>
#include <vector>

namespace kestrelink::fuzz {

// The properties one input must keep. Only the first broken one is kept: later checks often
// follow from it.
class Check {
public:
    void require(bool holds, const QString& what);
    bool passed() const { return m_failure.isEmpty(); }
    const QString& failure() const { return m_failure; }

private:
    QString m_failure;
};

using TargetFunction = void (*)(QByteArrayView input, Check& check);

struct Target {
    const char* name;
    TargetFunction run;
};

// Every target linked into this program.
const std::vector<Target>& targets();

// The reason a read or write failed, or nothing when it did not.
template <typename T>
QString reasonOf(const std::expected<T, QString>& result)
{
    return result ? QString() : result.error();
}

struct Registrar {
    Registrar(const char* name, TargetFunction run);
};

} // namespace kestrelink::fuzz

// Defines a target: the body reads `input` and states its properties on `check`. The name is
// the file's name in fuzz/targets/, the folder of its seeds and of its kept findings.
#define KESTRELINK_FUZZ_TARGET(name)                                                                \
    static void name##_run(QByteArrayView input, ::kestrelink::fuzz::Check& check);                 \
    static const ::kestrelink::fuzz::Registrar name##_registrar(#name, &name##_run);                \
    static void name##_run(QByteArrayView input, ::kestrelink::fuzz::Check& check)
