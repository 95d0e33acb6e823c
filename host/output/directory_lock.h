// One run at a time writes the page set of a directory (izlaz.html and its bitmaps): a run holds
// the current directory with an advisory lock (flock) for as long as the process lives, and a
// second run there waits for the first, saying which process it waits for.
#ifndef MATMUL_HOST_OUTPUT_DIRECTORY_LOCK_H
#define MATMUL_HOST_OUTPUT_DIRECTORY_LOCK_H

#include <string>

// Holds the current directory until the process ends. When another process holds it, one line
// on standard error names that process, and the call waits for it. False, with one line, when
// the directory cannot be locked at all (its reason).
bool holdPageDirectory();

#endif
