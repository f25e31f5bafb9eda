#pragma once

namespace kestrelink {

// Hands the memory that work on several threads freed back to the system. The allocator keeps
// freed memory for later in each thread's own pool; after a burst of work, such as reading a
// large library, those pools hold megabytes that nothing asks for again. Takes a few
// milliseconds: call it on a worker.
void returnFreedMemory();

} // namespace kestrelink
