"""The engine path's figures and the Wine hello natively, under zembrel and under qemu-i386 (see
run.sh)."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from winehello import WineHello, guest_image

source, build, runs, qemu_runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

image = guest_image(source)
if not image:
    sys.exit("no cached guest image; build it once with tools/make-guest-image as root")
wine_hello = WineHello(source, build, image)

driver = build + "/tests/VoxtaneSpeechProvider/engine-path/voxtane-engine-path-driver"
engine = build + "/tests/VoxtaneSpeechProvider/engine-host/windows/voxtane"


def fresh_world():
    """A bundle of the image and the stand-in engine, and the folders a provider run keeps."""
    world = tempfile.mkdtemp(prefix="voxtane-bench-")
    os.makedirs(world + "/bundle/engine/voxtane")
    os.symlink(image["zip"], world + "/bundle/zembrel.zip")
    for name in ("vorl.exe", "zk4.dll"):
        shutil.copy(engine + "/" + name, world + "/bundle/engine/voxtane/" + name)
    for folder in ("tmp", "runtime"):
        os.makedirs(world + "/" + folder)
    return world


def provider_run():
    """One driver process: two requests. Answers (cold first audio, warm first audio) in ms and the
    peak resident memory in KiB."""
    world = fresh_world()
    environment = dict(os.environ)
    environment.pop("VOXTANE_ENGINE_HOST", None)
    environment.update(HOME=world, TMPDIR=world + "/tmp", XDG_RUNTIME_DIR=world + "/runtime",
                       VOXTANE_CACHES_DIR=world + "/caches", VOXTANE_BUNDLE_DIR=world + "/bundle",
                       VOXTANE_APP_GROUP_DIR=world + "/group", VOXTANE_NOTIFY_DIR=world + "/notify",
                       VOXTANE_SPEECH_PROVIDERS_DIR=world + "/providers")
    try:
        done = subprocess.run([driver, "--timing", "speak:Hello", "speak:Hello again"], capture_output=True,
                              text=True, env=environment)
    finally:
        shutil.rmtree(world, ignore_errors=True)
    lines = done.stdout.splitlines()
    if done.returncode != 0 or len(lines) != 3 or any("engine engine samples" not in line for line in lines[:2]):
        sys.exit("the provider did not speak through the engine:\n" + done.stdout + done.stderr)
    first = [float(re.search(r"first audio after ([\d.]+) ms", line).group(1)) for line in lines[:2]]
    peak = int(re.search(r"peak resident memory (\d+) KiB", lines[2]).group(1))
    return first[0], first[1], peak


print("engine path through the provider (median of %d runs)" % runs)
results = [provider_run() for _ in range(runs)]
print("  cold start to first audio (emulator, Wine, engine initialised): %8.0f ms"
      % statistics.median(r[0] for r in results))
print("  first audio of a second request, warm engine:                  %8.1f ms"
      % statistics.median(r[1] for r in results))
print("  peak resident memory of the process:                           %8.0f MiB"
      % (statistics.median(r[2] for r in results) / 1024))
print()
print("Wine console hello from a fresh Wine session (median of %d runs; qemu-i386: %d)" % (runs, qemu_runs))
try:
    native_time = wine_hello.median_seconds("native", runs)
    zembrel_time = wine_hello.median_seconds("zembrel", runs)
except RuntimeError as failure:
    sys.exit(str(failure))
print("  native (chroot):     %8.2f s" % native_time)
print("  zembrel (-zip):      %8.2f s   %6.1fx native" % (zembrel_time, zembrel_time / native_time))
if wine_hello.qemu and qemu_runs > 0:
    try:
        qemu_time = wine_hello.median_seconds("qemu", qemu_runs)
    except RuntimeError as failure:
        sys.exit(str(failure))
    print("  qemu-i386:           %8.2f s   %6.1fx native, zembrel %.2fx of it"
          % (qemu_time, qemu_time / native_time, zembrel_time / qemu_time))
elif wine_hello.qemu:
    print("  qemu-i386:           skipped (QEMU_RUNS=0)")
else:
    print("  qemu-i386:           skipped (no qemu-i386-static; Debian's qemu-user-static provides it)")
