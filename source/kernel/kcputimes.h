/*
 * Keeps user and system processor time apart and lets callers add up the times of several holders.
 */
#ifndef ZEMBREL_KERNEL_KCPUTIMES_H
#define ZEMBREL_KERNEL_KCPUTIMES_H

#include "util/types.h"

// Processor time used, in microseconds.
struct KCpuTimes {
    U64 user = 0;
    U64 system = 0;
    U64 total() const { return user + system; }
    KCpuTimes& operator+=(const KCpuTimes& other) {
        user += other.user;
        system += other.system;
        return *this;
    }
};

#endif
