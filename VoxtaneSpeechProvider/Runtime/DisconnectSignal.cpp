/*
 * Keeps an eventfd readable from the first raise on, so a poll elsewhere wakes on it, and stores
 * that raise's reason under a lock.
 */
#include "VoxtaneSpeechProvider/Runtime/DisconnectSignal.h"

#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace voxtane {

DisconnectSignal::DisconnectSignal() : eventDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (eventDescriptor < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

DisconnectSignal::~DisconnectSignal()
{
    close(eventDescriptor);
}

void DisconnectSignal::raise()
{
    raise(std::string());
}

void DisconnectSignal::raise(const std::string& why)
{
    {
        std::scoped_lock lock(reasonLock);
        // The exchange happens while reasonLock is held, so a thread that sees isRaised() true and
        // then calls reason() waits until the text is stored.
        if (raised.exchange(true))
            return;
        reasonText = why;
    }
    const std::uint64_t one = 1;
    // The counter is never read back, so the descriptor stays readable.
    [[maybe_unused]] const ssize_t written = write(eventDescriptor, &one, sizeof one);
}

std::string DisconnectSignal::reason() const
{
    std::scoped_lock lock(reasonLock);
    return reasonText;
}

} // namespace voxtane
