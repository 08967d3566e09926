#pragma once
// Gender of a speech voice as the speech service describes it.

namespace voxtane::platform {

enum class VoiceGender { unspecified, male, female };

} // namespace voxtane::platform
