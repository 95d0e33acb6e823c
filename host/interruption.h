// Ctrl-C: one line on standard error saying what the run had written, the progress line ended
// first, then the default end by the signal (status 130 in a shell).
#ifndef MATMUL_HOST_INTERRUPTION_H
#define MATMUL_HOST_INTERRUPTION_H

// Installs the handler of SIGINT and SIGTERM; until told otherwise, nothing was written.
void sayWhenInterrupted();

// What the run has written by now, for the line ("the page and the summary; no data file").
// The text must live for the rest of the run.
void setWrittenSoFar(const char* what);

#endif
