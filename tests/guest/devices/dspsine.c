// Plays half a second of a 1 kHz sine through /dev/dsp as 22,050 Hz mono signed 16-bit samples,
// in one blocking write or, with the argument "poll", through a non-blocking descriptor that
// waits in poll for room; then writes half a second of silence the same way, which the output
// takes only once the sine has left its queue to be heard.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#define RATE 22050
#define TONE 1000
#define AMPLITUDE 12000
#define SAMPLES (RATE / 2)

static short samples[SAMPLES];
static short silence[SAMPLES];

// The sine by its rotation recurrence: no maths library in a static guest.
static void makeSine(void) {
    const double pi = 3.14159265358979323846;
    double w = 2 * pi * TONE / RATE;
    double cosW = 1, term = 1;
    for (int k = 1; k < 12; k++) {
        term *= -w * w / ((2 * k - 1) * (2 * k));
        cosW += term;
    }
    double previous = 0, current = 0, sinW = 0;
    term = w;
    for (int k = 1; k < 12; k++) {
        sinW += term;
        term *= -w * w / ((2 * k) * (2 * k + 1));
    }
    current = sinW;  // sin(w); sin(0) is previous
    samples[0] = 0;
    for (int n = 1; n < SAMPLES; n++) {
        samples[n] = (short)(AMPLITUDE * current);
        double next = 2 * cosW * current - previous;
        previous = current;
        current = next;
    }
}

static void request(int fd, const char* name, unsigned long what, int value) {
    int result = ioctl(fd, what, &value);
    printf("%s %d -> %d %d\n", name, value, result, result < 0 ? errno : 0);
}

// Writes everything through a non-blocking descriptor; the number of waits for room.
static int writeWithPoll(int fd, const char* data, int length, int* waits) {
    int done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n > 0) {
            done += (int)n;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, -1) != 1 || !(p.revents & POLLOUT)) {
                printf("poll for room failed\n");
                return done;
            }
            (*waits)++;
        } else {
            printf("write failed: %s\n", n < 0 ? strerror(errno) : "nothing taken");
            return done;
        }
    }
    return done;
}

int main(int argc, char** argv) {
    int polling = argc > 1 && strcmp(argv[1], "poll") == 0;
    makeSine();
    int fd = open("/dev/dsp", O_WRONLY | (polling ? O_NONBLOCK : 0));
    if (fd < 0) {
        printf("open /dev/dsp failed: %s\n", strerror(errno));
        return 1;
    }
    request(fd, "SETFMT", SNDCTL_DSP_SETFMT, AFMT_S16_LE);
    request(fd, "CHANNELS", SNDCTL_DSP_CHANNELS, 1);
    request(fd, "SPEED", SNDCTL_DSP_SPEED, RATE);
    audio_buf_info space;
    memset(&space, 0, sizeof(space));
    int result = ioctl(fd, SNDCTL_DSP_GETOSPACE, &space);
    printf("GETOSPACE -> %d fragments %d fragstotal %d fragsize %d bytes %d\n", result, space.fragments,
           space.fragstotal, space.fragsize, space.bytes);
    int waits = 0;
    int written = polling ? writeWithPoll(fd, (const char*)samples, sizeof(samples), &waits)
                          : (int)write(fd, samples, sizeof(samples));
    printf("wrote %d of %d\n", written, (int)sizeof(samples));
    if (polling) {
        // 44,100 bytes a second against a window of 5,512: the writer must have waited.
        printf("waited for room: %s\n", waits > 0 ? "yes" : "no");
    }
    fflush(stdout);
    // The output queues at most an eighth of a second, so once it has taken the silence the sine
    // has been played; no wait of a fixed time is needed.
    int ignored = 0;
    if (polling) {
        writeWithPoll(fd, (const char*)silence, sizeof(silence), &ignored);
    } else {
        (void)!write(fd, silence, sizeof(silence));
    }
    close(fd);
    return 0;
}
