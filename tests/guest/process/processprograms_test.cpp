// The process programs print the same transcript and end the same way under zembrel-run as
// natively: two hundred children forked and reaped, vfork, a killed child, threads with mutexes,
// condition variables, thread-local storage and join, spawned and vforked children that exec
// while their parent's memory stays its own, and a tracer that stops its child at breakpoints.

#include "guest/guest_comparison.h"

namespace {

TEST(ProcessPrograms, ForkAndWaitLikeNatively) {
    expectSameAsNative("process_forkwait", "vfork child: exited 1 code 42");
}

TEST(ProcessPrograms, ThreadsLikeNatively) {
    expectSameAsNative("process_threads", "order 0 1 2 3 4 5 6 7");
}

TEST(ProcessPrograms, SpawnAndVforkExecLikeNatively) {
    expectSameAsNative("process_spawn", "parent memory unchanged: 1");
}

// Attach, an execute breakpoint, forty single steps counted by the tracee's own variable, a
// write breakpoint and the end; DR6 is compared in its breakpoint and single-step bits only.
TEST(ProcessPrograms, TracerStopsItsChildLikeNatively) {
    expectSameAsNative("process_tracer", "end: exited with 3");
}

}  // namespace
