/*
 * Collects targets as their static registrars run, and records broken properties.
 */
#include "fuzz/FuzzTarget.h"

namespace kestrelink::fuzz {

namespace {

std::vector<Target>& registry()
{
    // A local static exists before any registrar uses it, whatever order source files initialise
    // in.
    static std::vector<Target> list;
    return list;
}

} // namespace

void Check::require(bool holds, const QString& what)
{
    if (!holds && m_failure.isEmpty())
        m_failure = what;
}

const std::vector<Target>& targets()
{
    return registry();
}

Registrar::Registrar(const char* name, TargetFunction run)
{
    registry().push_back({name, run});
}

} // namespace kestrelink::fuzz
