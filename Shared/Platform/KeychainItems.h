#pragma once
// Read-only access to generic-password items that earlier versions stored, keyed by access
// group, service and account. Each access group is one key file
// $XDG_DATA_HOME/voxtane-keychain/<access group>.keychain (VOXTANE_KEYCHAIN_DIR overrides the
// folder) whose groups are services, whose keys are accounts and whose values are the item
// data in base64.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voxtane {

enum class KeychainStatus {
    success,
    itemNotFound,
    decodeFailed, // the item exists but its data is not readable
};

struct KeychainResult {
    KeychainStatus status = KeychainStatus::itemNotFound;
    std::optional<std::vector<std::uint8_t>> data; // present only with success
};

class KeychainItems {
public:
    // One generic-password item, match limit one, returning its data.
    static KeychainResult copyMatching(const std::string& accessGroup, const std::string& service,
                                       const std::string& account);
    // The folder holding the access groups' files.
    static std::string folder();
    // The file of one access group (empty when the name cannot be a file name).
    static std::string fileForAccessGroup(const std::string& accessGroup);
};

} // namespace voxtane
