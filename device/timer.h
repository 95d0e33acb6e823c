// Stopwatch timers with the four operations the host measures with. Create, start and stop
// return 1 on success and anything else on failure; the value is the milliseconds from start to
// stop (or to now, while running). Timers are never deleted.
#ifndef MATMUL_DEVICE_TIMER_H
#define MATMUL_DEVICE_TIMER_H

namespace gpu {

class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual int create(unsigned* id) = 0;
  virtual int start(unsigned id) = 0;
  virtual int stop(unsigned id) = 0;
  virtual float value(unsigned id) = 0;
};

// The monotonic-clock stopwatch the program uses unless a test installs another service.
TimerService& stopwatch();
void installTimerService(TimerService* service);

}  // namespace gpu

int cutCreateTimer(unsigned* id);
int cutStartTimer(unsigned id);
int cutStopTimer(unsigned id);
float cutGetTimerValue(unsigned id);

#endif
