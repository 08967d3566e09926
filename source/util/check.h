#ifndef ZEMBREL_UTIL_CHECK_H
#define ZEMBREL_UTIL_CHECK_H

// Internal consistency checks that stay on in every build: a broken container must stop the
// process with the failed condition's text, named after the container's source ("bhashtable").
[[noreturn]] void checkFailed(const char* text, const char* source, int line);

#endif
