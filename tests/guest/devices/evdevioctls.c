// Asks each evdev device the questions an input library asks at start-up and prints the answers.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Three device paths go from main to ask, which puts one fixed series of requests to each and
// prints every return value beside the data. Bit masks pass through printBits, which numbers bits
// from the lowest bit of byte 0, so bit 3 of byte 2 prints as 19. The masks are filled with 0xAA
// before each request, so a byte the device left alone shows up as its bits 1, 3, 5 and 7; names
// and structures start as zeros.
static void printBits(const char* what, const unsigned char* bits, int bytes) {
    printf("  %s:", what);
    for (int i = 0; i < bytes * 8; i++) {
        if (bits[i / 8] & (1 << (i % 8))) {
            printf(" %d", i);
        }
    }
    printf("\n");
}

static void ask(const char* path) {
    printf("%s\n", path);
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    // A device that cannot be opened is reported and passed over, and main goes on to the next
    // path.
    if (fd < 0) {
        printf("  open failed: %s\n", strerror(errno));
        return;
    }
    char name[256];
    memset(name, 0, sizeof(name));
    int result = ioctl(fd, EVIOCGNAME(sizeof(name)), name);
    printf("  name -> %d \"%s\"\n", result, name);
    memset(name, 0, sizeof(name));
    // Room for 7 bytes shows how a longer name is cut; the buffer was zeroed again, so nothing of
    // the full name remains behind it.
    result = ioctl(fd, EVIOCGNAME(7), name);
    printf("  name(7) -> %d \"%s\"\n", result, name);
    struct input_id id;
    memset(&id, 0, sizeof(id));
    result = ioctl(fd, EVIOCGID, &id);
    printf("  id -> %d bus %#x vendor %#x product %#x version %#x\n", result, id.bustype, id.vendor, id.product,
           id.version);
    int version = 0;
    result = ioctl(fd, EVIOCGVERSION, &version);
    printf("  version -> %d %#x\n", result, version);
    // One byte more than KEY_MAX / 8, so that the bit of KEY_MAX itself still fits.
    unsigned char bits[KEY_MAX / 8 + 1];
    memset(bits, 0xAA, sizeof(bits));
    // Type 0 asks for the mask of event types; the later calls name a type and get its codes.
    result = ioctl(fd, EVIOCGBIT(0, 4), bits);
    printf("  types -> %d\n", result);
    printBits("types", bits, 4);
    memset(bits, 0xAA, sizeof(bits));
    result = ioctl(fd, EVIOCGPROP(4), bits);
    printf("  props -> %d\n", result);
    printBits("props", bits, 4);
    memset(bits, 0xAA, sizeof(bits));
    result = ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(bits)), bits);
    printf("  key bits -> %d\n", result);
    printBits("keys", bits, sizeof(bits));
    memset(bits, 0xAA, sizeof(bits));
    result = ioctl(fd, EVIOCGBIT(EV_ABS, 8), bits);
    printf("  abs bits -> %d\n", result);
    printBits("abs", bits, 8);
    memset(bits, 0xAA, sizeof(bits));
    result = ioctl(fd, EVIOCGBIT(EV_REL, 8), bits);
    printf("  rel bits -> %d\n", result);
    printBits("rel", bits, 8);
    memset(bits, 0xAA, sizeof(bits));
    result = ioctl(fd, EVIOCGKEY(sizeof(bits)), bits);
    printf("  key state -> %d\n", result);
    printBits("pressed", bits, sizeof(bits));
    for (int axis = ABS_X; axis <= ABS_Y; axis++) {
        struct input_absinfo abs;
        memset(&abs, 0, sizeof(abs));
        result = ioctl(fd, EVIOCGABS(axis), &abs);
        if (result < 0) {
            printf("  abs %d -> %d errno %d\n", axis, result, errno);
        } else {
            printf("  abs %d -> %d value %d min %d max %d fuzz %d flat %d resolution %d\n", axis, result, abs.value,
                   abs.minimum, abs.maximum, abs.fuzz, abs.flat, abs.resolution);
        }
    }
    // A request the devices do not know.
    result = ioctl(fd, EVIOCGRAB, 1);
    printf("  grab -> %d errno %d\n", result, result < 0 ? errno : 0);
    struct input_event event;
    // The descriptor is non-blocking, so with no event queued this fails at once with EAGAIN
    // instead of waiting.
    result = (int)read(fd, &event, sizeof(event));
    printf("  read -> %d errno %d\n", result, result < 0 ? errno : 0);
    close(fd);
}

int main(void) {
    ask("/dev/input/event3");
    ask("/dev/input/event4");
    ask("/dev/input/mice");
    return 0;
}
