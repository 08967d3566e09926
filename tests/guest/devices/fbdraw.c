// Sets a 320 x 240 mode on /dev/fb0 and draws four coloured quadrants with a white frame, through
// a mapping or, with the argument "write", row by row through the descriptor; prints the screen
// information on the way, then stays until the picture has been shown.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#define WIDTH 320
#define HEIGHT 240

static uint32_t colourAt(int x, int y) {
    if (x == 0 || y == 0 || x == WIDTH - 1 || y == HEIGHT - 1) {
        return 0xFFFFFF;
    }
    if (y < HEIGHT / 2) {
        return x < WIDTH / 2 ? 0xFF0000 : 0x00FF00;
    }
    return x < WIDTH / 2 ? 0x0000FF : 0x808080;
}

static void onAlarm(int signal) {
    (void)signal;
}

// Returns once the emulator's main loop has presented the finished picture. Each pass of that
// loop presents first and runs the due timers after, and a timer armed while a pass runs them
// waits for a later pass; so the second of two alarms, each armed once the one before has come,
// arrives after a whole pass that began with the picture finished. No time limit plays a part.
static void waitUntilPresented(void) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    sigset_t alarmOnly, before;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, &before);
    for (int i = 0; i < 2; i++) {
        struct itimerval soon = {{0, 0}, {0, 1000}};
        setitimer(ITIMER_REAL, &soon, NULL);
        sigsuspend(&before);
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
}

static void printVar(const struct fb_var_screeninfo* v) {
    printf("var %ux%u virtual %ux%u bpp %u red %u/%u green %u/%u blue %u/%u transp %u/%u size %ux%umm\n", v->xres,
           v->yres, v->xres_virtual, v->yres_virtual, v->bits_per_pixel, v->red.offset, v->red.length,
           v->green.offset, v->green.length, v->blue.offset, v->blue.length, v->transp.offset, v->transp.length,
           v->width, v->height);
}

int main(int argc, char** argv) {
    int byWrite = argc > 1 && strcmp(argv[1], "write") == 0;
    int fd = open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        printf("open /dev/fb0 failed: %s\n", strerror(errno));
        return 1;
    }
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    memset(&fix, 0, sizeof(fix));
    printf("get var -> %d\n", ioctl(fd, FBIOGET_VSCREENINFO, &var));
    printVar(&var);
    printf("get fix -> %d\n", ioctl(fd, FBIOGET_FSCREENINFO, &fix));
    printf("fix smem %#lx+%#x type %u visual %u line %u\n", fix.smem_start, fix.smem_len, fix.type, fix.visual,
           fix.line_length);
    var.xres = var.xres_virtual = WIDTH;
    var.yres = var.yres_virtual = HEIGHT;
    var.bits_per_pixel = 32;
    printf("put var -> %d\n", ioctl(fd, FBIOPUT_VSCREENINFO, &var));
    ioctl(fd, FBIOGET_VSCREENINFO, &var);
    printVar(&var);
    ioctl(fd, FBIOGET_FSCREENINFO, &fix);
    printf("fix smem %#lx+%#x type %u visual %u line %u\n", fix.smem_start, fix.smem_len, fix.type, fix.visual,
           fix.line_length);
    if (byWrite) {
        uint32_t row[WIDTH];
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                row[x] = colourAt(x, y);
            }
            lseek(fd, y * fix.line_length, SEEK_SET);
            if (write(fd, row, sizeof(row)) != sizeof(row)) {
                printf("write of row %d failed\n", y);
                return 1;
            }
        }
    } else {
        uint32_t* pixels = mmap(0, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        printf("mmap -> %p\n", (void*)pixels);
        if (pixels == MAP_FAILED) {
            return 1;
        }
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                pixels[y * (fix.line_length / 4) + x] = colourAt(x, y);
            }
        }
    }
    // A read through the descriptor sees what the mapping holds.
    uint32_t first[2] = {0, 0};
    lseek(fd, (WIDTH + 1) * 4, SEEK_SET);
    int got = (int)read(fd, first, 4);
    printf("read -> %d %#x\n", got, first[0]);
    printf("drawn\n");
    fflush(stdout);
    waitUntilPresented();
    return 0;
}
