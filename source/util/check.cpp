/*
 * Reports a failed condition on standard error and flushes before abort().
 */
#include "util/check.h"

#include <cstdio>
#include <cstdlib>

void checkFailed(const char* text, const char* source, int line) {
    fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", source, line, text);
    fflush(stderr);
    abort();
}
