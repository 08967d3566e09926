#ifndef ZEMBREL_TESTS_INTERPRETER_FIXTURE_H
#define ZEMBREL_TESTS_INTERPRETER_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/cpu/normal/normalcpu.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "support/testkernel/testkernel.h"

// The code followed by a 32-bit little-endian address, the operand of a ModRM with mod 0, rm 5.
inline std::vector<U8> withAddress(std::vector<U8> code, U32 address) {
    for (int i = 0; i < 4; i++) {
        code.push_back(static_cast<U8>(address >> (8 * i)));
    }
    return code;
}

// The bytes of pieces of code one after the other.
inline std::vector<U8> join(std::initializer_list<std::vector<U8>> pieces) {
    std::vector<U8> all;
    for (const std::vector<U8>& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

inline std::vector<U8> le32(U32 value) {
    return {static_cast<U8>(value), static_cast<U8>(value >> 8), static_cast<U8>(value >> 16),
            static_cast<U8>(value >> 24)};
}

// The x86 condition of a low opcode nibble over materialised EFLAGS.
inline bool conditionOfFlags(U32 code, U32 flags) {
    bool cf = flags & CF, zf = flags & ZF, sf = flags & SF, of = flags & OF, pf = flags & PF;
    bool result = false;
    switch (code >> 1) {
        case 0: result = of; break;
        case 1: result = cf; break;
        case 2: result = zf; break;
        case 3: result = cf || zf; break;
        case 4: result = sf; break;
        case 5: result = pf; break;
        case 6: result = sf != of; break;
        default: result = zf || sf != of; break;
    }
    return (code & 1) ? !result : result;
}

// What two runs of one piece of code are compared by: the general registers, the arithmetic
// flags, EIP and the bytes of memory the test picks.
struct GuestState {
    U32 reg[8];
    U32 flags;
    U32 eip;
    std::vector<U8> data;
    bool operator==(const GuestState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const GuestState& state) {
    out << std::hex;
    for (U32 r : state.reg) {
        out << r << " ";
    }
    return out << "flags " << state.flags << " eip " << state.eip;
}

// Runs small pieces of guest code on the interpreter over the test kernel. Code is mapped at
// CODE and followed by UD2, whose SIGILL marks the end of the piece; data lives at DATA. A
// delivered signal is recorded with the EIP it was raised at, and EIP moves to a stand-in
// handler (one more UD2) as the kernel's delivery would move it.
class InterpreterTest : public ::testing::Test {
public:
    static constexpr U32 CODE = 0x10000;
    static constexpr U32 DATA = 0x200000;
    static constexpr U32 DATA_SIZE = 0x2000;

    InterpreterTest() {
        kernel.map(DATA, DATA_SIZE, PAGE_READ | PAGE_WRITE);
        kernel.mapStack();
        KThread::signalDeliveryOverride = [this](KThread* thread, U32 signal, U32 trap, U32 error) {
            KSigAction action = thread->process->getSigAction(signal);
            kernel.signals.push_back({signal, trap, error, action.sigInfo[2], action.sigInfo[3]});
            signalEips.push_back(cpu->eip);
            cpu->eip = handler;
            return true;
        };
        cpuKernel().syscall = [this](CPU* cpu, U32 length) {
            kernel.syscall();
            if (kernel.exited) {
                cpu->thread->terminating.fetch_or(1);
            }
            cpu->eip += length;
        };
    }
    ~InterpreterTest() override { cpuKernel() = CPUKernel(); }

    // Maps the code followed by UD2 and points EIP at it.
    void load(std::vector<U8> code, U32 address = CODE) {
        end = address + static_cast<U32>(code.size());
        handler = end + 2;
        for (int i = 0; i < 2; i++) {
            code.push_back(0x0F);
            code.push_back(0x0B);
        }
        kernel.mapCode(address, code);
    }

    // Runs passes until the UD2 at the end (its SIGILL is dropped), another signal, a fault that
    // left by a throw, or the pass limit. Answers whether the end was reached cleanly.
    bool run(U32 passes = 10000) {
        faulted = false;
        for (U32 i = 0; i < passes; i++) {
            try {
                cpu->run();
            } catch (int) {
                faulted = true;
                return false;
            }
            if (!kernel.signals.empty()) {
                const TestKernel::Signal& last = kernel.signals.back();
                if (last.signal == 4 && signalEips.back() == end) {
                    kernel.signals.pop_back();
                    signalEips.pop_back();
                    cpu->eip = end;
                    return kernel.signals.empty();
                }
                return false;
            }
            if (kernel.exited) {
                return false;
            }
        }
        return false;
    }

    // Steps one instruction at a time from EIP to the end of the piece, under the trap flag, and
    // answers the EIP each step's trap reported.
    std::vector<U32> stepToTheEnd(U32 limit = 100) {
        std::vector<U32> eips;
        for (U32 i = 0; i < limit && cpu->eip != end; i++) {
            cpu->flags |= TF;
            cpu->updateDebugTrapActive();
            kernel.signals.clear();
            signalEips.clear();
            run(2);  // the first pass may only take the yield that arming the trap raised
            if (kernel.signals.size() != 1 || kernel.signals[0].signal != 5) {
                ADD_FAILURE() << "no single trap at step " << i;
                break;
            }
            eips.push_back(signalEips[0]);
            cpu->eip = signalEips[0];
            cpu->nextOp = nullptr;
        }
        kernel.signals.clear();
        signalEips.clear();
        return eips;
    }

    // Runs a piece of code on fresh registers and answers whether it reached its end.
    bool runCode(const std::vector<U8>& code) {
        load(code);
        return run();
    }

    U32 flagsNow() {
        cpu->fillFlags();
        return cpu->flags;
    }

    // The registers, flags and EIP now, with the bytes of the given ranges.
    GuestState stateNow(std::initializer_list<std::pair<U32, U32>> ranges) {
        GuestState state;
        for (U32 r = 0; r < 8; r++) {
            state.reg[r] = cpu->reg[r];
        }
        state.flags = flagsNow() & ARITHMETIC_FLAGS;
        state.eip = cpu->eip;
        for (const auto& [address, length] : ranges) {
            for (U32 i = 0; i < length; i++) {
                state.data.push_back(memory->readb(address + i));
            }
        }
        return state;
    }

    // Address spaces keep decoded code only once the cache is installed, before the kernel exists.
    struct CacheInstaller {
        CacheInstaller() { installDecodedOpCache(); }
    } cacheInstaller;
    TestKernel kernel;
    CPU* cpu = kernel.cpu;
    KMemory* memory = kernel.memory;
    U32 end = 0;
    U32 handler = 0;
    std::vector<U32> signalEips;
    bool faulted = false;
};

#endif
