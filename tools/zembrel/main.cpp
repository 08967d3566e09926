// The emulator as a host program: zembrel [options] program [arguments].

#include "source/sdl/zembrelmain.h"

int main(int argc, char** argv) {
    return zembrelmain(argc, argv);
}
