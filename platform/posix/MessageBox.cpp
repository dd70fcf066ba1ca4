// No system boxes here: the default writes a box to standard error.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Native.h"

namespace tessor::platform::native {

uint32_t SystemThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

int SystemMessageBox(void*, const char*, const char*, unsigned) { return -1; }

void* ActiveWindowOf(uint32_t) { return nullptr; }

}  // namespace tessor::platform::native
