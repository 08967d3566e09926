#pragma once
// The emulator's one entry: runs the whole emulator on the calling thread and returns its
// result when the guest has ended: 0 after a run or without a guest program, 1 when the options
// cannot be read or the host media layer does not start.

int zembrelmain(int argc, char** argv);

class BString;
// The marker file the host screen writes when the window first shows, named by the stamp line
// of "args.txt"; empty when the stamp is no plain number.
BString windowMarkerPath(const BString& localDirectory, const BString& stamp);
