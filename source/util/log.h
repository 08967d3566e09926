#ifndef ZEMBREL_UTIL_LOG_H
#define ZEMBREL_UTIL_LOG_H

#include <cstdio>

// Log lines carry no prefix, level or time stamp; klog and kwarn differ only in name.
// Every message goes to KSystem::logFile first (when open), then to a standard stream,
// all under one process-wide recursive mutex.

// Plain forms: the stream is standard error while ZEMBREL_PROTOCOL_STDIO is present in the
// environment (looked up on every call), standard output otherwise.
void klog(const char* message);
void kwarn(const char* message);
void klog_nonewline(const char* message);
// Writes the message unchanged (no line end) to the log file and standard error, then ends the
// process with status 1.
[[noreturn]] void kpanic(const char* message);

// Formatted forms: printf-style, always standard output (kpanic_fmt: the fatal path). They are
// C variadic functions rather than templates so that the compiler checks every format against
// its arguments and refuses non-literal formats and class-type arguments.
void klog_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kwarn_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void klog_nonewline_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void kpanic_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The two routines every form funnels into. The text is len bytes and may hold NULs.
void internal_log(const char* text, size_t len, FILE* stream);
[[noreturn]] void internal_kpanic(const char* text, size_t len);

#endif
