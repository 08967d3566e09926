#ifndef ZEMBREL_UTIL_FORMATTING_H
#define ZEMBREL_UTIL_FORMATTING_H

#include <cstdarg>
#include <cstdio>

// The length of a printf-style result, measured without writing it; args stays usable for the
// real formatting. An encoding error counts as an empty result.
__attribute__((format(printf, 1, 0))) inline int formattedLength(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    return n < 0 ? 0 : n;
}

#endif
