// The process programs print the same transcript and end the same way under zembrel-run as
// natively: two hundred children forked and reaped, vfork, a killed child, and threads with
// mutexes, condition variables, thread-local storage and join.

#include "guest/guest_comparison.h"

namespace {

TEST(ProcessPrograms, ForkAndWaitLikeNatively) {
    expectSameAsNative("process_forkwait", "vfork child: exited 1 code 42");
}

TEST(ProcessPrograms, ThreadsLikeNatively) {
    expectSameAsNative("process_threads", "order 0 1 2 3 4 5 6 7");
}

}  // namespace
