#!/usr/bin/env bash
# voxtane-say against espeak-ng alone, on one sentence, 500 words and 5,000 words: total time,
# time to the first audio byte and peak memory of each, side by side (medians of RUNS runs).
# Without a bundled engine runtime voxtane-say speaks through its fallback, espeak-ng's British
# English voice, which is the voice espeak-ng is given here. Not run in CI.
# usage: bench/speech/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-3}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target voxtane-say >/dev/null
exec python3 "$here/speech.py" "$build/tools/voxtane-say/voxtane-say" "$(command -v espeak-ng)" "$runs"
