#pragma once

#include <chrono>

namespace kestrelink::platform {

// Asks the scheduler to hand the calling thread short time slices: a thread that mostly sleeps
// and then has a moment of work (the interface thread) is then run as soon as it wakes on a
// processor busy with other programs, instead of after the running program's slice, and may be
// set aside as soon again; its share of the processor stays what its nice value gives it.
// Kernels without per-thread slices leave the request aside. The thread keeps its policy and
// nice value; threads it starts afterwards get the kernel's usual slices. Returns whether the
// kernel holds the requested slice for the thread.
bool requestShortTimeSlice(std::chrono::microseconds slice);

// The interface thread's: its events last a millisecond or two.
inline constexpr std::chrono::microseconds interfaceThreadSlice{300};

// A thread's slice as the kernel reports it (its own default unless one was requested); zero
// from kernels that report none, or for a thread that is not there. Thread 0 is the caller.
std::chrono::microseconds timeSliceOf(int thread = 0);

} // namespace kestrelink::platform
