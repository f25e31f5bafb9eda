#pragma once

namespace kestrelink {

// Hands the heap memory freed so far back to the system. The allocator keeps freed memory for
// later, in each thread's own pool too; after a burst of work, such as reading a large library
// or a long recognition, those pools hold megabytes that nothing asks for again. Costs a walk
// over the free lists, a few milliseconds: call it on a worker where one is at hand.
void returnFreedMemory();

} // namespace kestrelink
