// CPUID: the identity of the emulated processor at the configured level.

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "util/log.h"

namespace {

// FPU, TSC, MSR, CX8, PGE, CMOV and MMX at every level; FXSR and SSE from level 3; CLFSH and SSE2
// at level 4.
constexpr U32 FEATURES_LEVEL2 = 0x0080A131;
constexpr U32 FEATURES_LEVEL3 = 0x0380A131;
constexpr U32 FEATURES_LEVEL4 = 0x0788A131;

// Leaf 1 EBX where CLFLUSH is advertised: one logical processor (HTT is clear), CLFLUSH line size
// 8 quadwords (64 bytes), APIC ID and brand index 0.
constexpr U32 LEAF1_EBX_LEVEL4 = 0x00010800;

// "Zembrel" padded with NUL bytes to 16, as four little-endian dwords.
constexpr U32 BRAND[4] = {0x626D655A, 0x006C6572, 0, 0};

}  // namespace

void CPU::cpuid() {
    U32 leaf = reg[0];
    switch (leaf) {
        case 0:
            reg[0] = 2;
            reg[3] = 0x756E6547;  // "Genu"
            reg[1] = 0x6C65746E;  // "ntel"
            reg[2] = 0x49656E69;  // "ineI"
            break;
        case 1: {
            U32 level = cpuKernel().pentiumLevel;
            U32 features = FEATURES_LEVEL2;
            U32 ebx = 0;
            if (level == 2) {
                reg[0] = 0x633;
            } else if (level == 3) {
                reg[0] = 0x686;
                features = FEATURES_LEVEL3;
            } else if (level == 4) {
                reg[0] = 0xF07;
                features = FEATURES_LEVEL4;
                ebx = LEAF1_EBX_LEVEL4;
            } else {
                reg[0] = 1;
            }
            reg[3] = ebx;
            reg[1] = 0;
            reg[2] = features;
            break;
        }
        case 2:
            reg[0] = 0x03020101;
            reg[3] = 0;
            reg[1] = 0;
            reg[2] = 0x0C040843;
            break;
        case 0x80000000:
            reg[0] = 0x80000004;
            break;
        case 0x80000002:
            reg[0] = BRAND[0];
            reg[3] = BRAND[1];
            reg[1] = BRAND[2];
            reg[2] = BRAND[3];
            break;
        case 0x80000001:
        case 0x80000003:
        case 0x80000004:
            reg[0] = reg[1] = reg[2] = reg[3] = 0;
            break;
        default:
            kwarn_fmt("Unhandled CPUID Function %X", leaf);
            reg[0] = reg[1] = reg[2] = reg[3] = 0;
            break;
    }
}
