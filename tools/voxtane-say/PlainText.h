#pragma once
// How the speech front end hands its input to the provider, which takes SSML only.

#include <optional>
#include <string>
#include <string_view>

namespace voxtane::say {

// Plain text as an SSML document that carries all of it: ill-formed UTF-8 becomes U+FFFD,
// the markup characters are escaped, terminal control sequences (colours, cursor moves) are
// dropped, and the other characters XML cannot hold become blanks.
std::string plainTextAsSSML(std::string_view bytes);

// SSML as given, with ill-formed UTF-8 replaced by U+FFFD so that the encoding alone never ends
// the parse.
std::string repairedSSML(std::string_view bytes);

// Where a document stops being well-formed XML ("line 2, column 5: ..."), since the provider
// speaks only what comes before that point; none for a well-formed document.
std::optional<std::string> markupProblem(std::string_view utf8);

} // namespace voxtane::say
