#ifndef ZEMBREL_TOOLS_RUNKERNEL_H
#define ZEMBREL_TOOLS_RUNKERNEL_H

#include <string>
#include <vector>

#include "emulation/cpu/common/cpukernel.h"
#include "support/testkernel/testkernel.h"

// The test kernel grown by what static programs ask at start-up and while they print: argument
// and auxiliary vectors, TLS descriptors, anonymous mappings, a few identity and stream calls.
// Output goes straight to the host's standard streams.
class RunKernel {
public:
    // Loads the program and builds its initial stack; false with the reason in error.
    bool load(const std::vector<std::string>& arguments, std::string* error);
    // Installs the kernel services of the interpreter that this kernel answers.
    void install();
    void syscall(CPU* cpu, U32 length);

    TestKernel kernel;

private:
    U32 mmap(U32 length, U32 protection);
    U32 setThreadArea(U32 address);
    U32 uname(U32 address);
    U32 fstat(U32 fd, U32 address);
    U32 statx(U32 fd, U32 path, U32 flags, U32 address);
    U32 writeHost(U32 fd, U32 address, U32 length);

    LdtDescriptor tls[10] = {};
    bool tlsUsed[10] = {};
    U32 nextMapping = 0x40000000;
};

#endif
