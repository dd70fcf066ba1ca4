/* A C log hook that ends its thread: see ExitingLogHook.c. */
#ifndef TESSOR_TESTS_EXITING_LOG_HOOK_H
#define TESSOR_TESTS_EXITING_LOG_HOOK_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SExitingLogHook {
  pthread_t host; /* the hook passes on this thread */
  int exited;     /* 1 once a thread was ended; __atomic builtins only */
} SExitingLogHook;

void ExitingLogHookRun(void* user, const char* line);

#ifdef __cplusplus
}
#endif

#endif
