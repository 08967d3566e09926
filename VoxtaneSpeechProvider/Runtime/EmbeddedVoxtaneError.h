#pragma once
// The engine client's one error kind: its message is a complete English sentence, shown and
// logged as it stands.

#include <stdexcept>
#include <string>

namespace voxtane {

class EmbeddedVoxtaneError : public std::runtime_error {
public:
    static EmbeddedVoxtaneError failure(std::string message)
    {
        return EmbeddedVoxtaneError(std::move(message));
    }

    std::string description() const { return what(); }

private:
    explicit EmbeddedVoxtaneError(std::string message) : std::runtime_error(std::move(message)) {}
};

} // namespace voxtane
