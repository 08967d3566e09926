// The calls under test run no guest code: threads get a CPU that does nothing.

#include "support/testkernel/testcpu.h"

TEST_CPU_ALLOCATOR
