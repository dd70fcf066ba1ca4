/* A C host's log hook that ends the thread it runs on (pthread_exit) the
   first time it is called off the host thread, as an interpreter does with
   its threads while it shuts down. */
#include "tests/module/ExitingLogHook.h"

#include <pthread.h>

void ExitingLogHookRun(void* user, const char* line) {
  SExitingLogHook* self = (SExitingLogHook*)user;
  (void)line;
  if (pthread_equal(pthread_self(), self->host)) return;
  if (__atomic_exchange_n(&self->exited, 1, __ATOMIC_SEQ_CST) != 0) return;
  pthread_exit(NULL);
}
