#pragma once
// The one reverse-DNS prefix behind every identifier the app and the provider share: queue
// labels, voice identifiers, the app group, the keychain service and the settings notification.

namespace voxtane {

inline constexpr const char* kIdentifierPrefix = "org.voxtane";

} // namespace voxtane
