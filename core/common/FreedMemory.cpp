/*
 * Has glibc trim its heap; with other C libraries does nothing.
 */
#include "core/common/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrelink {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace kestrelink
