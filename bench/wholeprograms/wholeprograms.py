"""Times whole i386 programs natively, through zembrel and through qemu-i386 (see run.sh)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "enginepath"))
from winehello import WineHello, guest_image  # noqa: E402

source, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
make_test_root = source + "/tools/make-test-root"
zembrel = build + "/tools/zembrel/zembrel"
wine_qemu_runs = int(os.environ.get("WINE_QEMU_RUNS", "0"))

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
    print_row(name, native_time, zembrel_time, qemu_time)
    return verdict(name, kind, zembrel_time / native_time, zembrel_time / qemu_time if qemu_time else None)


def print_row(name, native_time, zembrel_time, qemu_time):
    print("%-24s %9.3fs %9.3fs %10s %s %s %s" % (name, native_time, zembrel_time,
                                                "%9.3fs" % qemu_time if qemu_time else "-",
                                                ratio_text(zembrel_time / native_time),
                                                ratio_text(qemu_time / native_time if qemu_time else None),
                                                ratio_text(zembrel_time / qemu_time if qemu_time else None)),
          flush=True)


def verdict(name, kind, over_native, over_qemu):
    if kind == "start":
        met = "unknown (no qemu-i386)" if over_qemu is None else ("met" if over_qemu <= 3 else "not met")
        return "%s: start within 3x of qemu-i386: %s" % (name, met)
    return "%s: within 20x of native: %s" % (name, "met" if over_native <= 20 else "not met")


def wine_console():
    """The Wine console hello from a fresh Wine session (bench/enginepath/winehello.py), once the
    guest image is built: natively in a chroot of the image, under zembrel from its zip, and under
    qemu-i386 when WINE_QEMU_RUNS asks for it (a qemu-i386 run of Wine takes minutes)."""
    name = "wine console program"
    image = guest_image(source)
    if not image:
        print("%-24s skipped: no Wine image built (run tools/make-guest-image as root)" % name)
        return "%s: skipped" % name
    hello = WineHello(source, build, image)
    if not os.path.exists(hello.hello):
        print("%-24s skipped: %s was not built (it needs the i686 MinGW compiler)" % (name, hello.hello))
        return "%s: skipped" % name
    try:
        native_time = hello.median_seconds("native", runs)
        zembrel_time = hello.median_seconds("zembrel", runs)
        qemu_time = hello.median_seconds("qemu", wine_qemu_runs) if hello.qemu and wine_qemu_runs else None
    except RuntimeError as failure:
        sys.exit(str(failure))
    print_row(name, native_time, zembrel_time, qemu_time)
    return verdict(name, "compute", zembrel_time / native_time, zembrel_time / qemu_time if qemu_time else None)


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
