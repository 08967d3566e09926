/*
 * Names the Linux error numbers used for guests, spelled out because the host's own errno values
 * can differ. Guest programs compare against these numbers, so they must stay as they are.
 */
#ifndef ZEMBREL_KERNEL_KERRNO_H
#define ZEMBREL_KERNEL_KERRNO_H

#include "util/types.h"

// Linux errno values; guest-facing operations return them negated.
constexpr S32 K_EPERM = 1;
constexpr S32 K_ENOENT = 2;
constexpr S32 K_ESRCH = 3;
constexpr S32 K_EINTR = 4;
constexpr S32 K_EIO = 5;
constexpr S32 K_E2BIG = 7;
constexpr S32 K_ENOEXEC = 8;
constexpr S32 K_EBADF = 9;
constexpr S32 K_ECHILD = 10;
// An example of the difference: macOS uses 35 for EAGAIN.
constexpr S32 K_EAGAIN = 11;
constexpr S32 K_ENOMEM = 12;
constexpr S32 K_EACCES = 13;
constexpr S32 K_EFAULT = 14;
constexpr S32 K_EEXIST = 17;
constexpr S32 K_EXDEV = 18;
constexpr S32 K_ENODEV = 19;
constexpr S32 K_EINVAL = 22;
constexpr S32 K_EMFILE = 24;
constexpr S32 K_ENOTTY = 25;
constexpr S32 K_EFBIG = 27;
constexpr S32 K_ENOSPC = 28;
constexpr S32 K_ESPIPE = 29;
constexpr S32 K_ENOSYS = 38;
constexpr S32 K_ELOOP = 40;
constexpr S32 K_ETIMEDOUT = 110;

#endif
