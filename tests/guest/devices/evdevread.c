// Opens the pointer and keyboard devices and a frame-buffer window, says "ready", then prints
// the button and key events the host sends until it has seen a left click and the key A. It
// waits for them without a time limit: the test's own guard ends a run whose events never come.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(void) {
    int touch = open("/dev/input/event3", O_RDONLY | O_NONBLOCK);
    int keyboard = open("/dev/input/event4", O_RDONLY | O_NONBLOCK);
    int fb = open("/dev/fb0", O_RDWR);
    if (touch < 0 || keyboard < 0 || fb < 0) {
        printf("open failed: %s\n", strerror(errno));
        return 1;
    }
    struct fb_var_screeninfo var;
    ioctl(fb, FBIOGET_VSCREENINFO, &var);
    var.xres = var.xres_virtual = 200;
    var.yres = var.yres_virtual = 150;
    ioctl(fb, FBIOPUT_VSCREENINFO, &var);
    printf("ready\n");
    fflush(stdout);
    int clicked = 0, released = 0, pressed = 0, keyUp = 0;
    int x = -1, y = -1;
    while (!(released && keyUp)) {
        struct pollfd fds[2] = {{touch, POLLIN, 0}, {keyboard, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            struct input_event events[16];
            int n = (int)read(fds[i].fd, events, sizeof(events));
            for (int k = 0; k < n / (int)sizeof(events[0]); k++) {
                struct input_event* e = &events[k];
                printf("%s %d %d %d\n", i == 0 ? "touch" : "keyboard", e->type, e->code, e->value);
                if (e->type == EV_ABS) {
                    *(e->code == ABS_X ? &x : &y) = e->value;
                } else if (e->type == EV_KEY && i == 0 && e->code == BTN_LEFT) {
                    printf("left button %d at %d,%d\n", e->value, x, y);
                    clicked |= e->value == 1;
                    released |= clicked && e->value == 0;
                } else if (e->type == EV_KEY && i == 1 && e->code == KEY_A) {
                    pressed |= e->value == 1;
                    keyUp |= pressed && e->value == 0;
                }
            }
        }
        fflush(stdout);
    }
    printf("done\n");
    return 0;
}
