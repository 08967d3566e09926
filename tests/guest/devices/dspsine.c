// Plays half a second of a 1 kHz sine through /dev/dsp as 22,050 Hz mono signed 16-bit samples,
// in one blocking write, then waits for it to be heard.
#include <errno.h>
#include <fcntl.h>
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

int main(void) {
    makeSine();
    int fd = open("/dev/dsp", O_WRONLY);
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
    ssize_t written = write(fd, samples, sizeof(samples));
    printf("wrote %d of %d\n", (int)written, (int)sizeof(samples));
    fflush(stdout);
    // What is still queued plays while the device stays open.
    usleep(500000);
    close(fd);
    return 0;
}
