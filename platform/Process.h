// The process's environment and threads, for the tests and tools that set a
// variable before the library reads it or count the threads it leaves.
#pragma once

namespace tessor::platform {

// Sets (value != nullptr) or removes an environment variable of this
// process; false on failure. Not to be called while another thread reads
// the environment.
bool SetEnvVar(const char* name, const char* value);
// The number of threads of this process now, or -1 when it cannot be told.
int ProcessThreadCount();

}  // namespace tessor::platform
