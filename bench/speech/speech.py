"""Times voxtane-say and espeak-ng on the same texts (see run.sh)."""

import os
import random
import select
import statistics
import struct
import subprocess
import sys
import tempfile
import time

voxtane_say, espeak, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

WORDS = ("the quick brown fox jumps over a lazy dog while seven bright stars shine above quiet "
         "hills and rivers that wind slowly towards an old harbour where small boats rest").split()


def text_of(count):
    chooser = random.Random(count)
    words = [chooser.choice(WORDS) for _ in range(count)]
    # A sentence every twelve words, as in ordinary prose.
    sentences = [" ".join(words[i:i + 12]).capitalize() + "." for i in range(0, count, 12)]
    return " ".join(sentences) + "\n"


TEXTS = [
    ("one sentence", "The quick brown fox jumps over the lazy dog.\n"),
    ("500 words", text_of(500)),
    ("5,000 words", text_of(5000)),
]


def audio_offset(data):
    """Where the samples begin in a WAV stream, once its header has arrived; None before."""
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            return at + 8
        at += 8 + size + (size & 1)
    return None


def measure(argv, text_file, environment):
    """Total seconds, seconds to the first audio byte, peak resident KiB, audio bytes."""
    with open(text_file, "rb") as text:
        started = time.monotonic()
        process = subprocess.Popen(argv, stdin=text, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=environment)
    head = b""
    first_audio = None
    received = 0
    output = process.stdout.fileno()
    while True:
        select.select([output], [], [])
        chunk = os.read(output, 1 << 16)
        if not chunk:
            break
        received += len(chunk)
        if first_audio is None:
            head += chunk
            offset = audio_offset(head)
            if offset is not None and len(head) > offset:
                first_audio = time.monotonic() - started
    _, status, usage = os.wait4(process.pid, 0)
    total = time.monotonic() - started
    if status != 0:
        sys.exit("%s failed with status %d" % (argv[0], status))
    return total, first_audio or total, usage.ru_maxrss, received


def main():
    scratch = tempfile.mkdtemp(prefix="voxtane-bench-")
    environment = dict(os.environ)
    # A world of its own: no stored settings, no bundled runtime, nothing of the user's.
    for name, folder in (("VOXTANE_CACHES_DIR", "caches"), ("VOXTANE_APP_GROUP_DIR", "group"),
                         ("VOXTANE_NOTIFY_DIR", "notify"), ("VOXTANE_SPEECH_PROVIDERS_DIR", "providers"),
                         ("VOXTANE_BUNDLE_DIR", "bundle")):
        environment[name] = os.path.join(scratch, folder)
    os.makedirs(environment["VOXTANE_BUNDLE_DIR"])
    environment.pop("VOXTANE_ENGINE_HOST", None)
    environment["LANG"] = "C.UTF-8"

    programs = [
        ("voxtane-say", lambda path: [voxtane_say]),
        ("espeak-ng", lambda path: [espeak, "--stdout", "-v", "en-gb", "-f", path]),
    ]
    print("%-12s %-12s %10s %12s %12s %12s" % ("text", "program", "total s", "first audio s", "peak MiB",
                                               "audio MiB"))
    for label, text in TEXTS:
        path = os.path.join(scratch, "text.txt")
        with open(path, "w") as file:
            file.write(text)
        for name, command in programs:
            results = [measure(command(path), path, environment) for _ in range(runs)]
            total = statistics.median(r[0] for r in results)
            first = statistics.median(r[1] for r in results)
            peak = statistics.median(r[2] for r in results) / 1024
            audio = results[0][3] / (1 << 20)
            print("%-12s %-12s %10.3f %12.3f %12.1f %12.1f" % (label, name, total, first, peak, audio))
    subprocess.run(["rm", "-rf", scratch], check=False)


main()
