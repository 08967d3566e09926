// What the kernel-call programs print for a call: its source text and its value, or the name of
// its errno when it failed.

#ifndef ZEMBREL_TESTS_GUEST_KERNEL_CALLREPORT_H
#define ZEMBREL_TESTS_GUEST_KERNEL_CALLREPORT_H

#include <errno.h>
#include <stdio.h>
#include <string.h>

static void report(const char* name, long result) {
    if (result < 0) {
        const char* error = strerrorname_np(errno);
        printf("%s: %s\n", name, error ? error : "?");
    } else {
        printf("%s: %ld\n", name, result);
    }
}

#define CASE(call) report(#call, (long)(call))

#endif
