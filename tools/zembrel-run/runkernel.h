#ifndef ZEMBREL_TOOLS_RUNKERNEL_H
#define ZEMBREL_TOOLS_RUNKERNEL_H

#include <string>
#include <vector>

#include "emulation/cpu/common/cpukernel.h"
#include "support/testkernel/testkernel.h"

// The real kernel under a static program loaded by the test kernel's loader, with the argument
// and auxiliary vectors start-up will build later. The standard streams go straight to the
// host's until the file system gives the process descriptors for them; every other system call
// goes through the kernel's dispatcher.
class RunKernel {
public:
    // Loads the program and builds its initial stack; false with the reason in error.
    bool load(const std::vector<std::string>& arguments, std::string* error);
    // Publishes the process and installs the kernel's services, with the stream calls here.
    void install();
    void syscall(CPU* cpu, U32 length);
    // The program's end as a shell reports it: its exit code, or 128 plus the killing signal.
    int exitStatus() const;

    TestKernel kernel;

private:
    U32 fstat(U32 fd, U32 address);
    U32 statx(U32 fd, U32 path, U32 flags, U32 address);
    U32 writeHost(U32 fd, U32 address, U32 length);
};

#endif
