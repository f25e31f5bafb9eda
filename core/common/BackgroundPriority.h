#pragma once

namespace kestrelink {

// For a thread that only does background work (writing the library's index, staging a
// backup): it yields the processor to the interface thread and to everything else the person
// is waiting for. Otherwise a long write shares a processor with the interface thread, which
// then waits out the write's time slice before it may draw. Like every worker set here, it
// never takes a processor on waking (a batch thread).
void lowerThisThreadsPriority();

// For a worker a shown view waits on (a search's pieces, reading the library again, an
// entry's read): a step below the interface thread, so that the interface thread takes a
// processor they share as soon as it wakes and a worker it wakes never takes its processor,
// and far above background work, since the view waits for it.
void yieldToTheInterfaceThread();

} // namespace kestrelink
