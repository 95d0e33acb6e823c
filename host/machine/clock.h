// The host processor's effective clock, measured: a short chain of dependent additions, one
// cycle each on every current x86 and Arm core, timed in the thread's own processor time, which
// stands still while the thread waits for a core. It needs no cpufreq files, so it works on
// virtual machines too.
#ifndef MATMUL_HOST_MACHINE_CLOCK_H
#define MATMUL_HOST_MACHINE_CLOCK_H

namespace machine {

// MHz: the best of three readings of about a third of a millisecond of additions each; the
// tests' build replaces it.
double measuredCpuMhz();

}  // namespace machine

#endif
