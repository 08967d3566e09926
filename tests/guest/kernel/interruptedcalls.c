// Blocking calls cut short by a handled signal: with a handler installed without SA_RESTART the
// call fails with EINTR once the handler has run; with SA_RESTART it is made again and completes
// with what the handler supplied. SIGALRM repeats until the call has returned, so that one lands
// while the call waits whenever the first came before it began to.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static int ends[2];
static int third = -1;  // a listener, or a second open file description
static pid_t child;
static char scratch[1 << 17];
static volatile sig_atomic_t handled;
static volatile sig_atomic_t supplying;

static void makePipe(void) {
    pipe(ends);
}

static void makeFullPipe(void) {
    pipe(ends);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    while (write(ends[1], scratch, sizeof(scratch)) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
}

static void makeSocketPair(void) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
}

static struct sockaddr_un listenerAddress(void) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "interruptedcalls-%d.socket", (int)getpid());
    return address;
}

static void makeListener(void) {
    struct sockaddr_un address = listenerAddress();
    third = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(third, (struct sockaddr*)&address, sizeof(address));
    listen(third, 4);
    ends[0] = ends[1] = -1;
}

static void makeChild(void) {
    child = fork();
    if (child == 0) {
        for (;;) {
            pause();
        }
    }
    ends[0] = ends[1] = -1;
}

// Two opens of one file are two owners of flock locks: the first holds it.
static void makeHeldLock(void) {
    char path[] = "interruptedcalls-XXXXXX";  // in the working folder, which both runs can write
    ends[0] = mkstemp(path);
    ends[1] = open(path, O_RDWR);
    unlink(path);
    flock(ends[0], LOCK_EX);
}

static long readPipe(void) {
    return read(ends[0], scratch, 1);
}

static long writeFullPipe(void) {
    return write(ends[1], "w", 1);
}

static long receive(void) {
    return recv(ends[0], scratch, 1, 0);
}

static long acceptOne(void) {
    ends[0] = accept(third, NULL, NULL);
    return ends[0] < 0 ? -1 : 1;
}

static long waitChild(void) {
    int status = 0;
    pid_t reaped = waitpid(child, &status, 0);
    if (reaped < 0) {
        return -1;
    }
    child = 0;
    return reaped > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

static long lockHeld(void) {
    return flock(ends[1], LOCK_EX) < 0 ? -1 : 1;
}

static void writeByte(void) {
    write(ends[1], "s", 1);
}

static void drainPipe(void) {
    read(ends[0], scratch, sizeof(scratch));
}

static void sendByte(void) {
    send(ends[1], "s", 1, 0);
}

static void connectOnce(void) {
    struct sockaddr_un address = listenerAddress();
    // Not blocking: the handler must not wait for the accept it interrupted.
    ends[1] = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(ends[1], (struct sockaddr*)&address, sizeof(address));
}

static void killChild(void) {
    kill(child, SIGKILL);
}

static void releaseLock(void) {
    flock(ends[0], LOCK_UN);
}

static const struct {
    const char* name;
    void (*prepare)(void);
    long (*call)(void);
    void (*supply)(void);  // run by a SA_RESTART handler: lets the restarted call complete
} CASES[] = {
    {"pipe read", makePipe, readPipe, writeByte},
    {"full pipe write", makeFullPipe, writeFullPipe, drainPipe},
    {"socket recv", makeSocketPair, receive, sendByte},
    {"accept", makeListener, acceptOne, connectOnce},
    {"waitpid", makeChild, waitChild, killChild},
    {"flock", makeHeldLock, lockHeld, releaseLock},
};

static int current;

static void onAlarm(int signal) {
    (void)signal;
    int saved = errno;
    handled++;
    if (supplying) {
        supplying = 0;
        CASES[current].supply();
    }
    errno = saved;
}

static void setTimer(long micros) {
    struct itimerval timer = {{0, micros}, {0, micros}};
    setitimer(ITIMER_REAL, &timer, NULL);
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    for (current = 0; current < (int)(sizeof(CASES) / sizeof(CASES[0])); current++) {
        for (int restart = 0; restart < 2; restart++) {
            struct sigaction action;
            memset(&action, 0, sizeof(action));
            action.sa_handler = onAlarm;
            action.sa_flags = restart ? SA_RESTART : 0;
            sigaction(SIGALRM, &action, NULL);
            CASES[current].prepare();
            handled = 0;
            supplying = restart;
            setTimer(20000);
            errno = 0;
            long result = CASES[current].call();
            int error = errno;
            setTimer(0);
            supplying = 0;
            printf("%s%s: %ld %s, handler ran %d\n", CASES[current].name, restart ? " with SA_RESTART" : "", result,
                   result < 0 ? strerrorname_np(error) : "", handled > 0);
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, NULL, 0);
                child = 0;
            }
            for (int i = 0; i < 2; i++) {
                if (ends[i] >= 0) {
                    close(ends[i]);
                }
            }
            if (third >= 0) {
                struct sockaddr_un address = listenerAddress();
                unlink(address.sun_path);
                close(third);
                third = -1;
            }
        }
    }
    return 0;
}
