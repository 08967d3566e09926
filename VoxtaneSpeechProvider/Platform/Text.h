#pragma once
// Text conversions of the provider over ICU. Texts are held as UTF-8 in std::string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxtane::platform {

// UTF-16LE without byte-order mark; empty when `text` is not well-formed UTF-8.
std::optional<std::vector<std::uint8_t>> encodeUtf16LittleEndian(std::string_view text);

// UTF-8 from bytes that may be ill-formed: each maximal ill-formed part becomes U+FFFD.
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view bytes);

// User-perceived characters (extended grapheme clusters); ill-formed parts count as U+FFFD.
std::size_t graphemeCount(std::string_view text);

} // namespace voxtane::platform
