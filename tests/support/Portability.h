// Marks a test whose subject exists only on POSIX systems (pthread_exit,
// file modes, descriptors); the Windows build runs and reports it skipped.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define TESSOR_POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#define TESSOR_POSIX_ONLY(why) static_cast<void>(0)
#endif
