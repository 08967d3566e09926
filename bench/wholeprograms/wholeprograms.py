"""Times whole i386 programs natively, through zembrel and through qemu-i386 (see run.sh)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

make_test_root, zembrel, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

query = subprocess.run([make_test_root, "--query"], capture_output=True, text=True)
roots = dict(line.split("=", 1) for line in query.stdout.splitlines() if "=" in line)
if query.returncode != 0 or "debootstrap" not in roots or "imported" not in roots:
    sys.exit("no cached Debian i386 root; build it once with tools/make-test-root as root")
native_root, imported_root = roots["debootstrap"], roots["imported"]
qemu = shutil.which("qemu-i386")

SCRATCH = "/tmp/zembrel-bench-wholeprograms"
DATA = SCRATCH + "/data"  # the same guest path in both roots
LOOP_COUNT = 200
# Each iteration starts a dynamic /bin/true; the loop itself is the shell's.
LOOP = 'i=0; while [ $i -lt %d ]; do /bin/true; i=$((i+1)); done; echo $i' % LOOP_COUNT

# The interpreter's two Python workloads: an integer loop, and JSON encoding and decoding with
# regular-expression searches and substitutions over the encoded text.
PYTHON_INTEGERS = "print(sum(i * i for i in range(2000000)))"
PYTHON_JSON_RE = """
import json, re
records = [{"id": i, "name": "item%d" % i, "tags": ["a%d" % (i % 7), "b%d" % (i % 11)],
            "value": i * 1.5, "ok": i % 3 == 0} for i in range(20000)]
total = 0
for _ in range(3):
    text = json.dumps(records, sort_keys=True)
    back = json.loads(text)
    total += sum(int(m) for m in re.findall(r'"name": "item(\\d+)"', text))
    total += len(re.sub(r"[aeiou]+", "-", text)) + len(back)
print(total)
"""

# name, guest command line, kind ("start" or "compute")
CASES = [
    ("static hello", ["/bin/busybox", "echo", "hello"], "start"),
    ("dynamic hello", ["/bin/echo", "hello"], "start"),
    ("200-process shell loop", ["/bin/sh", "-c", LOOP], "start"),
    ("sha256sum 64 MiB", ["/usr/bin/sha256sum", DATA], "compute"),
    ("python3 integer loop", ["/usr/bin/python3", "-c", PYTHON_INTEGERS], "compute"),
    ("python3 json and re", ["/usr/bin/python3", "-c", PYTHON_JSON_RE], "compute"),
]

home = tempfile.mkdtemp(prefix="zembrel-bench-home-")
GUEST_ENV = ["LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/bin:/usr/bin:/sbin:/usr/sbin"]


# The roots a case runs in: the debootstrap folder (native and qemu-i386) and its import (zembrel).
ROOTS = (native_root, imported_root)


def native(argv, roots=ROOTS):
    return ["chroot", roots[0], "/usr/bin/env", "-i"] + GUEST_ENV + argv


def through_zembrel(argv, roots=ROOTS):
    options = [zembrel, "-novideo", "-nosound", "-nozip", "-root", roots[1], "-w", "/",
               "-uid", "0", "-gid", "0", "-euid", "0", "-egid", "0"]
    for entry in GUEST_ENV:
        options += ["-env", entry]
    return options + argv


def through_qemu(argv, roots=ROOTS):
    # qemu-user does not follow exec: a guest that starts programs gets each one through
    # qemu-i386 again, so every process of the loop is emulated as under zembrel.
    if argv[0] == "/bin/sh":
        inner = "%s -L %s %s/bin/true" % (qemu, roots[0], roots[0])
        argv = ["/bin/sh", "-c", argv[2].replace("/bin/true", inner)]
    return [qemu, "-L", roots[0], roots[0] + argv[0]] + argv[1:]


def zembrel_environment():
    environment = dict(os.environ)
    # A private local directory (no stray args.txt) and SDL's dummy drivers.
    environment.update(HOME=home, XDG_DATA_HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return environment


def check_output(command, expected, environment=None):
    """A timed run counts only when the program did its work: its output holds the native one
    (zembrel's own log lines surround the guest's)."""
    done = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=home)
    if expected not in done.stdout:
        sys.exit("wrong output from %s:\n%s%s" % (" ".join(command), done.stdout, done.stderr))


def median_seconds(command, environment=None):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment,
                              cwd=home)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit("failed (status %d): %s" % (done.returncode, " ".join(command)))
    return statistics.median(times)


def prepare_data():
    block = os.urandom(1 << 20)
    for root in (native_root, imported_root):
        os.makedirs(root + SCRATCH, exist_ok=True)
        with open(root + DATA, "wb") as out:
            for _ in range(64):
                out.write(block)


def remove_data():
    for root in (native_root, imported_root):
        shutil.rmtree(root + SCRATCH, ignore_errors=True)


def time_case(name, argv, kind, roots=ROOTS):
    """Checks the program's output under zembrel and qemu-i386 against its native run, prints the
    timing row and answers the case's verdict."""
    expected = subprocess.run(native(argv, roots), capture_output=True, text=True, check=True).stdout
    check_output(through_zembrel(argv, roots), expected, zembrel_environment())
    if qemu:
        check_output(through_qemu(argv, roots), expected)
    native_time = median_seconds(native(argv, roots))
    zembrel_time = median_seconds(through_zembrel(argv, roots), zembrel_environment())
    qemu_time = median_seconds(through_qemu(argv, roots)) if qemu else None
    over_native = zembrel_time / native_time
    over_qemu = zembrel_time / qemu_time if qemu_time else None
    qemu_over_native = qemu_time / native_time if qemu_time else None
    print("%-24s %9.3fs %9.3fs %10s %s %s %s" % (name, native_time, zembrel_time,
                                                "%9.3fs" % qemu_time if qemu_time else "-",
                                                ratio_text(over_native), ratio_text(qemu_over_native),
                                                ratio_text(over_qemu)), flush=True)
    if kind == "start":
        met = "unknown (no qemu-i386)" if over_qemu is None else ("met" if over_qemu <= 3 else "not met")
        return "%s: start within 3x of qemu-i386: %s" % (name, met)
    return "%s: within 20x of native: %s" % (name, "met" if over_native <= 20 else "not met")


def wine_console():
    """The Wine console program, once the guest image names one: tools/make-guest-image --query
    gives the image's debootstrap folder and its import, and a "console" line the program's guest
    command line."""
    tool = os.path.join(os.path.dirname(make_test_root), "make-guest-image")
    name = "wine console program"
    if not os.access(tool, os.X_OK):
        print("%-24s skipped: no Wine image (tools/make-guest-image is absent)" % name)
        return "%s: skipped" % name
    query = subprocess.run([tool, "--query"], capture_output=True, text=True)
    wine = dict(line.split("=", 1) for line in query.stdout.splitlines() if "=" in line)
    if query.returncode != 0 or not all(key in wine for key in ("debootstrap", "imported")):
        print("%-24s skipped: no Wine image built (run tools/make-guest-image as root)" % name)
        return "%s: skipped" % name
    if "console" not in wine:
        print("%-24s skipped: the Wine image names no console program yet" % name)
        return "%s: skipped" % name
    return time_case(name, wine["console"].split(), "compute", (wine["debootstrap"], wine["imported"]))


def ratio_text(value):
    return "%8.1fx" % value if value is not None else "%9s" % "-"


try:
    prepare_data()
    print("%-24s %10s %10s %10s %9s %9s %9s" % ("case", "native", "zembrel", "qemu-i386", "z/native", "q/native",
                                                "z/qemu"))
    verdicts = [time_case(name, argv, kind) for name, argv, kind in CASES]
    verdicts.append(wine_console())
    print()
    for verdict in verdicts:
        print(verdict)
finally:
    remove_data()
    shutil.rmtree(home, ignore_errors=True)
