#include "util/log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/ksystem.h"
#include "platform/knativesystem.h"
#include "platform/knativethread.h"
#include "util/formatting.h"

namespace {

// Serialises every message across the log file and the standard streams. Recursive so that a
// thread that logs while already holding it (for example from a panic inside logging) goes on.
std::recursive_mutex logMutex;

FILE* plainStream() {
    return getenv("ZEMBREL_PROTOCOL_STDIO") ? stderr : stdout;
}

void logLine(const char* message, bool newline) {
    std::string text(message ? message : "");
    if (newline) {
        text += '\n';
    }
    internal_log(text.data(), text.size(), plainStream());
}

// Formats in two passes (measure, then write into a buffer of exactly that size) so that a
// message of any length is written whole.
__attribute__((format(printf, 1, 0))) std::vector<char> formatText(const char* format, va_list args, bool newline) {
    int n = formattedLength(format, args);
    std::vector<char> text((size_t)n + 1, 0);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize((size_t)n);
    if (newline) {
        text.push_back('\n');
    }
    return text;
}

__attribute__((format(printf, 2, 0))) void logFormatted(bool newline, const char* format, va_list args) {
    std::vector<char> text = formatText(format, args, newline);
    internal_log(text.data(), text.size(), stdout);
}

} // namespace

void internal_log(const char* text, size_t len, FILE* stream) {
    std::scoped_lock lock(logMutex);
    if (KSystem::logFile.isOpen()) {
        KSystem::logFile.write(text, (unsigned)len);
    }
    fwrite(text, 1, len, stream);
    fflush(stream);
}

void internal_kpanic(const char* text, size_t len) {
    // Never unlocked: the process ends holding it, so the panic text stays the last line.
    logMutex.lock();
    if (KSystem::logFile.isOpen()) {
        KSystem::logFile.write(text, (unsigned)len);
        // The process ends without flushing buffered files; push the message out now.
        KSystem::logFile.flush();
    }
    fwrite(text, 1, len, stderr);
    fflush(stderr);
    if (KSystem::videoOption == 0) {
        std::string message(text, len);
        KNativeSystem::exit(message.c_str(), 1);
    } else {
        KNativeThread::sleep(5000);
    }
    // _exit, not exit: other threads still run and would race with static destruction (this
    // mutex included), and every message has been flushed already.
    _exit(1);
}

void klog(const char* message) {
    logLine(message, true);
}

void kwarn(const char* message) {
    logLine(message, true);
}

void klog_nonewline(const char* message) {
    logLine(message, false);
}

void kpanic(const char* message) {
    if (!message) {
        message = "";
    }
    internal_kpanic(message, strlen(message));
}

void klog_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(true, format, args);
    va_end(args);
}

void kwarn_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(true, format, args);
    va_end(args);
}

void klog_nonewline_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(false, format, args);
    va_end(args);
}

void kpanic_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vector<char> text = formatText(format, args, true);
    va_end(args);
    internal_kpanic(text.data(), text.size());
}
