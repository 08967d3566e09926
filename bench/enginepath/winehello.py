"""The Wine console hello (a MinGW program) from a fresh Wine session, natively in a chroot of the
guest image, under zembrel from the image's zip and under qemu-i386 (every i386 process of the run
through a static qemu-i386, registered in a binfmt_misc of the run's own user namespace). Shared by
the engine-path and whole-program benchmarks."""

import os
import shutil
import statistics
import subprocess
import tempfile
import time

# The hello writes into a file on drive D:, so that Wine sees no terminal in any of the runs.
HELLO_SCRIPT = "wine 'd:\\hello.exe' > /mnt/drive_d/out.txt 2>&1 < /dev/null"


def guest_image(source):
    """The cached guest image's folders (debootstrap=, imported=, zip=), or None before one is built."""
    query = subprocess.run([source + "/tools/make-guest-image", "--query"], capture_output=True, text=True)
    image = dict(line.split("=", 1) for line in query.stdout.splitlines() if "=" in line)
    if query.returncode != 0 or "debootstrap" not in image or "zip" not in image:
        return None
    return image


class WineHello:
    def __init__(self, source, build, image):
        self.image = image
        self.zembrel = build + "/tools/zembrel/zembrel"
        self.hello = build + "/guest/windows/hello.exe"
        self.chroot_script = source + "/tests/milestone/image-chroot.sh"
        self.qemu = shutil.which("qemu-i386-static")

    def native(self, drive):
        return [self.chroot_script, self.image["debootstrap"], drive, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                "HOME=/home/username", "WINEDEBUG=-all", "/bin/sh", "-c", HELLO_SCRIPT]

    def through_qemu(self, drive):
        return [self.chroot_script, "--qemu", self.qemu] + self.native(drive)[1:]

    def through_zembrel(self, drive):
        root = tempfile.mkdtemp(prefix="zembrel-bench-root-")
        return [self.zembrel, "-novideo", "-nosound", "-root", root, "-zip", self.image["zip"], "-mount_drive",
                drive, "d", "-env", "WINEDEBUG=-all", "/bin/sh", "-c", HELLO_SCRIPT], root

    def median_seconds(self, kind, count):
        """The median wall time of `count` fresh runs ("native", "zembrel" or "qemu"), each checked
        for the hello's line; raises RuntimeError with what the run printed when it is missing."""
        times = []
        for _ in range(count):
            drive = tempfile.mkdtemp(prefix="zembrel-bench-drive-")
            shutil.copy(self.hello, drive + "/hello.exe")
            root = None
            environment = dict(os.environ)
            if kind == "zembrel":
                command, root = self.through_zembrel(drive)
                environment.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=root)
            elif kind == "qemu":
                command = self.through_qemu(drive)
            else:
                command = self.native(drive)
            start = time.perf_counter()
            done = subprocess.run(command, capture_output=True, text=True, env=environment)
            times.append(time.perf_counter() - start)
            with open(drive + "/out.txt", errors="replace") as out:
                said = out.read()
            shutil.rmtree(drive, ignore_errors=True)
            if root:
                shutil.rmtree(root, ignore_errors=True)
            if "hello from mingw" not in said:
                raise RuntimeError("no hello from the %s run:\n%s%s%s" % (kind, said, done.stdout, done.stderr))
        return statistics.median(times)
