#pragma once

namespace kestrelink {

// For a thread that only does background work (writing the library's index, reading it
// again, staging a backup): it yields the processor to the interface thread and to everything
// else the person is waiting for. Otherwise a long write shares a processor with the
// interface thread, which then waits out the write's time slice before it may draw.
// Once per thread; later calls on the same thread do nothing.
void lowerThisThreadsPriority();

} // namespace kestrelink
