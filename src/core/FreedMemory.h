#pragma once

namespace murlane {

// Hands the memory that the C library holds freed, in every thread's arena,
// back to the system. Work spread over the thread pool (reading the library,
// a search that reads meeting files) allocates from one arena per thread, and
// what it frees stays with the process unless it is handed back; a tray
// program then sits at rest for hours holding it. Takes a few milliseconds:
// call it once a burst of such work has ended, not inside it.
void returnFreedMemory();

// Fixes the C library's thresholds for the whole process, once: every block
// of a mebibyte or more gets a mapping of its own and goes back to the system
// as soon as it is freed, and an arena's top goes back beyond two mebibytes.
// Without it glibc slides both thresholds up after the first large block is
// freed (a list of ten thousand meetings, an upload's part), and from then on
// the buffers come from the arenas and the tops of the threads' arenas keep
// up to twice the largest block ever freed, which returnFreedMemory() cannot
// reach. Call it before work that allocates and frees large blocks.
void useFixedAllocationThresholds();

// Keeps the C library to a few arenas for the whole process. By default
// every thread that allocates while the others hold theirs gets an arena of
// its own, up to eight per processor: a recording's decoders and the media
// backend's threads leave their arenas behind, fragmented, and the freed
// memory in them mostly stays with the process after returnFreedMemory().
// Call it first thing, before any thread; a limit set in the environment
// (MALLOC_ARENA_MAX, GLIBC_TUNABLES) stands.
void limitAllocatorArenas();

} // namespace murlane
