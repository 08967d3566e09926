#pragma once
// The emulator's one entry: runs the whole emulator on the calling thread and returns its
// result when the guest has ended.

int zembrelmain(int argc, char** argv);
