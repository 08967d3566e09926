// Debian i386 python3 from the cached root runs small scripts over processes, threads, waits,
// socket pairs and signals: natively in a chroot of the debootstrap tree and under zembrel from
// its import, with the same output.

#include <filesystem>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "testroot.h"

namespace {

struct PythonCase {
    const char* name;
    const char* script;
};

// Every script prints only what Linux answers the same way on every run, however loaded the
// machine: waits end on events, times are compared against lower bounds or bounds far beyond any
// load, never printed.
const PythonCase kScripts[] = {
    {"Subprocess", R"(
import subprocess
r = subprocess.run(['/bin/sh', '-c', 'echo hi; echo oops >&2; exit 3'], capture_output=True)
print('run', r.returncode, r.stdout, r.stderr)
print('input', subprocess.run(['tr', 'a-z', 'A-Z'], input=b'abc', capture_output=True).stdout)
print('output', subprocess.check_output(['/bin/sh', '-c', 'echo $((6*7))'], text=True).strip())
p = subprocess.Popen(['cat'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
out, _ = p.communicate(b'x' * 300000)
print('communicate', len(out), p.returncode)
try:
    subprocess.run(['/bin/sh', '-c', 'sleep 5'], timeout=0.5)
except subprocess.TimeoutExpired:
    print('timeout expired')
try:
    subprocess.run(['/nonexistent'])
except FileNotFoundError as e:
    print('missing', e.errno)
p = subprocess.Popen(['sleep', '5'])
p.terminate()
print('terminated', p.wait())
)"},
    {"Threading", R"(
import threading, queue
counter = 0
lock = threading.Lock()
def work(n):
    global counter
    for _ in range(n):
        with lock:
            counter += 1
threads = [threading.Thread(target=work, args=(2000,)) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join()
print('counter', counter)
q = queue.Queue()
def produce():
    for i in range(100): q.put(i)
    q.put(None)
producer = threading.Thread(target=produce)
producer.start()
total = 0
while (item := q.get()) is not None: total += item
producer.join()
print('queue', total)
ready = threading.Event()
print('event timeout', ready.wait(0.2))
timer = threading.Timer(0.1, ready.set)
timer.start()
print('event set', ready.wait())
timer.join()
cond = threading.Condition()
items = []
def consume():
    with cond:
        cond.wait_for(lambda: len(items) == 3)
        print('condition', items)
c = threading.Thread(target=consume); c.start()
for i in range(3):
    with cond:
        items.append(i); cond.notify()
c.join()
local = threading.local()
def keep(v, out):
    local.v = v
    out.append(local.v == v)
out = []
ts = [threading.Thread(target=keep, args=(i, out)) for i in range(4)]
for t in ts: t.start()
for t in ts: t.join()
print('local', all(out), len(out), threading.active_count())
)"},
    // Of a widowed pipe only the hang-up is compared: the emulator deliberately reports it
    // readable as well. Epoll registrations are level-triggered only, so no edge-triggered case.
    {"SelectPollEpoll", R"(
import os, select, time
r, w = os.pipe()
print('select empty', select.select([r], [w], [], 0))
os.write(w, b'abc')
print('select data', select.select([r], [], [], 1)[0] == [r])
start = time.monotonic()
print('select timeout', select.select([], [], [], 0.2), time.monotonic() - start >= 0.19)
p = select.poll()
p.register(r, select.POLLIN)
print('poll', p.poll(0))
os.read(r, 3)
print('poll empty', p.poll(100))
os.close(w)
print('poll hangup', [(fd, bool(ev & select.POLLHUP)) for fd, ev in p.poll(0)])
e = select.epoll()
r2, w2 = os.pipe()
e.register(r2, select.EPOLLIN)
print('epoll empty', e.poll(0.1))
os.write(w2, b'x')
print('epoll data', e.poll(1))
e.unregister(r2)
print('epoll unregistered', e.poll(0))
e.close()
print('epoll closed', e.closed)
)"},
    {"SocketPair", R"(
import socket, threading
a, b = socket.socketpair()
print('pair', a.family == socket.AF_UNIX, a.type == socket.SOCK_STREAM)
a.sendall(b'hello')
print('recv', b.recv(10))
data = bytes(range(256)) * 4096
got = bytearray()
def reader():
    while len(got) < len(data):
        chunk = b.recv(65536)
        if not chunk: break
        got.extend(chunk)
t = threading.Thread(target=reader); t.start()
a.sendall(data)
t.join()
print('bulk', len(got), bytes(got) == data)
b.setblocking(False)
try:
    b.recv(10)
except BlockingIOError as e:
    print('nonblocking', e.errno)
b.settimeout(0.2)
try:
    b.recv(10)
except socket.timeout:
    print('timed out')
b.settimeout(None)
f = a.makefile('w'); f.write('line one\nline two\n'); f.flush()
g = b.makefile('r')
print('lines', g.readline().strip(), g.readline().strip())
a.shutdown(socket.SHUT_WR)
print('eof', b.recv(10))
d1, d2 = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
d1.send(b'one'); d1.send(b'two')
print('datagrams', d2.recv(10), d2.recv(10))
)"},
    // A handler that returns: the sleep goes on to its end (an alarm that comes only after the
    // sleep, on a machine stalled for seconds, is waited for, so the transcript stays the same);
    // one that raises ends a select, which nothing else ends. The raising alarms are armed inside
    // the try, so one that comes before the wait began is caught all the same.
    {"SleepAndAlarm", R"(
import signal, time, os, select
start = time.monotonic(); time.sleep(0.3); took = time.monotonic() - start
print('sleep', 0.29 <= took < 60)
fired = []
signal.signal(signal.SIGALRM, lambda s, f: fired.append(s))
print('alarm set', signal.alarm(1))
start = time.monotonic(); time.sleep(2.5); took = time.monotonic() - start
while not fired: time.sleep(0.01)
print('slept through', fired, 2.4 <= took < 60)
class Alarm(Exception): pass
def raiser(s, f): raise Alarm()
signal.signal(signal.SIGALRM, raiser)
r, w = os.pipe()
try:
    signal.alarm(1)
    select.select([r], [], [], 600)
except Alarm:
    print('interrupted select')
left = (signal.alarm(600), signal.alarm(0))
print('alarm cancel', left[0], 540 <= left[1] <= 600)
)"},
    {"AlarmCutsSleepShort", R"(
import signal, time
class Alarm(Exception): pass
def raiser(s, f): raise Alarm()
signal.signal(signal.SIGALRM, raiser)
try:
    signal.alarm(1)
    time.sleep(600)
except Alarm:
    print('interrupted sleep')
)"},
};

void PrintTo(const PythonCase& c, std::ostream* out) {
    *out << c.name;
}

// zembrel echoes the guest command line on one line before the guest's output starts, so the
// script travels as one line of hexadecimal that python decodes and runs (natively too).
std::string asOneLine(const std::string& script) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : script) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return "exec(bytes.fromhex('" + hex + "').decode())";
}

class PythonScripts : public NativeChrootComparison<PythonCase> {
protected:
    void SetUp() override {
        NativeChrootComparison::SetUp();
        if (!IsSkipped() && !std::filesystem::exists(testRoot().debootstrap + "/usr/bin/python3")) {
            GTEST_SKIP() << "the cached root has no python3 (an older recipe)";
        }
    }
};

TEST_P(PythonScripts, SameOutputAsInANativeChroot) {
    const PythonCase& c = GetParam();
    const std::vector<std::string> argv = {"/usr/bin/python3", "-c", asOneLine(c.script)};
    HostLaunch launch;
    launch.argv = argv;
    launch.environment = guestEnvironment();
    launch.chrootTo = testRoot().debootstrap;
    HostOutcome native = runOnHost(launch);
    ASSERT_TRUE(native.failure.empty() && !native.timedOut) << native.describe();
    ASSERT_EQ(native.status, 0) << native.describe();
    ASSERT_EQ(native.err, "") << native.describe();
    ASSERT_NE(native.out, "") << native.describe();

    const GuestRunner& runner = guestRunner(Runner::ZembrelRoot);
    if (!runner.cannotRun().empty()) {
        GTEST_SKIP() << runner.cannotRun();
    }
    ScratchFolder scratch;
    HostOutcome emulated = runOnHost(runner.launch(argv, scratch.path()));
    ASSERT_TRUE(emulated.failure.empty() && !emulated.timedOut) << emulated.describe();
    std::string guestOut;
    ASSERT_TRUE(zembrelGuestPart(emulated.out, guestOut)) << emulated.describe();
    // The guest's standard error shares the emulator's output; the native run printed none.
    EXPECT_EQ(guestOut, native.out) << emulated.describe();
}

std::string caseName(const testing::TestParamInfo<PythonCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Python, PythonScripts, testing::ValuesIn(kScripts), caseName);

}  // namespace
