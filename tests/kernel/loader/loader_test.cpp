// The program loader: which image a file needs, where it is placed, the initial stack word by
// word, and a static C-library program loaded from the guest tree and run on the interpreter,
// compared with its native run.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/decodedopcache.h"
#include "io/fsopennode.h"
#include "io/scratchroot.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kfilemap.h"
#include "kernel/ksyscall.h"
#include "kernel/ksystem.h"
#include "kernel/loader/elfloader.h"
#include "kernel/loader/kprogram.h"
#include "kernel/syscalls/file.h"
#include "support/hostcommand/hostcommand.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 SCRATCH = 0x10000000;

// A minimal 32-bit ELF file: the header, the program headers and the bytes at given offsets.
struct ElfBuilder {
    struct Segment {
        U32 type, offset, vaddr, filesz, memsz;
    };
    std::vector<Segment> segments;
    U32 entry = 0x1000;
    U8 elfClass = 1;
    U8 elfData = 1;
    U16 type = 2;     // ET_EXEC
    U16 machine = 3;  // EM_386
    U16 phentsize = 32;
    std::map<U32, std::string> payload;

    std::string build() const {
        std::string file(0x3000, '\0');
        auto put32 = [&](U32 at, U32 v) { std::memcpy(&file[at], &v, 4); };
        auto put16 = [&](U32 at, U16 v) { std::memcpy(&file[at], &v, 2); };
        file[0] = 0x7F;
        file[1] = 'E';
        file[2] = 'L';
        file[3] = 'F';
        file[4] = static_cast<char>(elfClass);
        file[5] = static_cast<char>(elfData);
        put16(16, type);
        put16(18, machine);
        put32(24, entry);
        put32(28, 52);
        put16(42, phentsize);
        put16(44, static_cast<U16>(segments.size()));
        for (size_t i = 0; i < segments.size(); i++) {
            U32 at = 52 + static_cast<U32>(i) * 32;
            put32(at, segments[i].type);
            put32(at + 4, segments[i].offset);
            put32(at + 8, segments[i].vaddr);
            put32(at + 16, segments[i].filesz);
            put32(at + 20, segments[i].memsz);
        }
        for (const auto& [offset, bytes] : payload) {
            file.replace(offset, bytes.size(), bytes);
        }
        return file;
    }
};

class LoaderTest : public ScratchRoot {
protected:
    void SetUp() override {
        ScratchRoot::SetUp();
        kernel.map(SCRATCH, 0x10000, PAGE_READ | PAGE_WRITE);
        thread = kernel.thread.get();
        cpu = kernel.cpu;
    }

    void writeGuest(const std::string& path, const std::string& bytes) { writeHost(root + path, bytes); }

    // The image inspectNode opens for a path, null when it answers an error (kept in lastError).
    std::unique_ptr<FsOpenNode> inspect(const char* path, BString& elf, BString& script, std::vector<BString>& args) {
        std::unique_ptr<FsOpenNode> image;
        lastError = ElfLoader::inspectNode(text("/"), node(path), elf, script, args, image);
        return image;
    }

    std::vector<std::string> strings(const std::vector<BString>& list) {
        std::vector<std::string> out;
        for (const BString& s : list) {
            out.emplace_back(s.c_str());
        }
        return out;
    }

    static void SetUpTestSuite() { installDecodedOpCache(); }

    TestKernel kernel;
    KThread* thread = nullptr;
    CPU* cpu = nullptr;
    S32 lastError = 0;
};

TEST_F(LoaderTest, InterpreterOfElfFilesAndScripts) {
    ElfBuilder dynamic;
    dynamic.segments = {{3, 0x200, 0, 14, 14}, {1, 0, 0x8048000, 0x300, 0x300}};
    dynamic.payload[0x200] = std::string("/lib/ld.so.2\0", 14);
    writeGuest("/bin/dyn", dynamic.build());
    ElfBuilder bigEndian;
    bigEndian.elfData = 2;
    writeGuest("/bin/be", bigEndian.build());
    ElfBuilder wide;
    wide.elfClass = 2;
    writeGuest("/bin/wide", wide.build());
    struct Case {
        const char* name;
        std::string bytes;
        const char* interpreter;
        bool isElf;
    } cases[] = {
        {"dynamic", dynamic.build(), "/lib/ld.so.2", true},
        {"script", "#! /bin/sh -e\necho\n", "/bin/sh -e", false},
        {"script without blank", "#!/bin/sh\r\n", "/bin/sh", false},
        {"newline before the interpreter", "#!  \n/bin/sh", "", false},
        {"line cut at 52 bytes", "#!/" + std::string(60, 'x'), nullptr, false},
        {"big-endian ELF", bigEndian.build(), "", false},
        {"64-bit ELF", wide.build(), "", false},
        {"plain text", "hello", "", false},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        writeGuest("/probe" + std::to_string(i), cases[i].bytes);
    }
    restart();
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        std::unique_ptr<FsOpenNode> open(node(("/probe" + std::to_string(i)).c_str())->open(0));
        bool isElf = !c.isElf;
        BString found = ElfLoader::getInterpreter(open.get(), isElf);
        std::string expected = c.interpreter ? c.interpreter : "/" + std::string(49, 'x');
        EXPECT_EQ(found.c_str(), expected) << c.name;
        EXPECT_EQ(isElf, c.isElf) << c.name;
    }
}

TEST_F(LoaderTest, InspectFindsTheImageToMap) {
    ElfBuilder loader;
    loader.segments = {{1, 0, 0, 0x100, 0x100}};
    writeGuest("/lib/ld.so.2", loader.build());
    ElfBuilder dynamic;
    dynamic.segments = {{3, 0x200, 0, 13, 13}, {1, 0, 0x08048000, 0x300, 0x300}};
    dynamic.payload[0x200] = "/lib/ld.so.2";
    writeGuest("/bin/sh", dynamic.build());
    writeGuest("/run.sh", "#!/bin/sh -e -x\n");
    writeGuest("/lost.sh", "#!/bin/none\n");
    writeGuest("/text", "just text");
    restart();

    BString elf, script;
    std::vector<BString> args;
    std::unique_ptr<FsOpenNode> image = inspect("/run.sh", elf, script, args);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->node->getPath(), "/lib/ld.so.2");
    EXPECT_EQ(elf, "/lib/ld.so.2");
    EXPECT_EQ(script, "/bin/sh");
    EXPECT_EQ(strings(args), (std::vector<std::string>{"-e", "-x"}));

    BString elf2, script2;
    std::vector<BString> args2;
    EXPECT_FALSE(inspect("/lost.sh", elf2, script2, args2));
    EXPECT_EQ(lastError, -K_ENOENT);
    BString elf3, script3;
    std::vector<BString> args3;
    EXPECT_FALSE(inspect("/text", elf3, script3, args3));
    EXPECT_EQ(lastError, -K_ENOEXEC);
    BString elf4, script4;
    std::vector<BString> args4;
    image = inspect("/lib/ld.so.2", elf4, script4, args4);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->node->getPath(), "/lib/ld.so.2");
    EXPECT_TRUE(elf4.isEmpty());
}

// Images linked at or below 0x10000 go to 0xF0000000 as one mapping; others keep their
// addresses, an unaligned segment mapped from its page start.
TEST_F(LoaderTest, PlacementOfImages) {
    struct Case {
        const char* name;
        U32 lowest;
        U32 loadAddress;
        U32 entry;
    } cases[] = {
        {"position independent", 0, 0xF0000000, 0x1000},
        {"linked at 0x10000", 0x10000, 0xF0000000, 0x1000},
        {"fixed address", 0x08048000, 0x08048000, 0x1000},
    };
    for (const Case& c : cases) {
        ElfBuilder image;
        image.segments = {{1, 0, c.lowest, 0x200, 0x200}, {1, 0x1000, c.lowest + 0x1F08, 0x10, 0x200}};
        image.payload[0x1000] = "data segment!!!";
        writeGuest("/image" + std::to_string(c.lowest), image.build());
    }
    restart();
    for (const Case& c : cases) {
        TestKernel fresh;
        std::unique_ptr<FsOpenNode> open(node(("/image" + std::to_string(c.lowest)).c_str())->open(0));
        KProgramImage loaded;
        ASSERT_TRUE(ElfLoader::loadProgram(fresh.thread.get(), open.get(), loaded)) << c.name;
        U32 bias = c.loadAddress == 0xF0000000 ? 0xF0000000 : 0;
        EXPECT_EQ(loaded.loadAddress, c.loadAddress) << c.name;
        EXPECT_EQ(loaded.entry, c.entry + bias) << c.name;
        EXPECT_EQ(loaded.phdr, bias + c.lowest + 52) << c.name;
        EXPECT_EQ(loaded.phnum, 2u);
        EXPECT_EQ(loaded.phentsize, 32u);
        U32 imageEnd = c.lowest + 0x1F08 + 0x200;
        EXPECT_EQ(loaded.brkEnd, bias ? bias + imageEnd : imageEnd) << c.name;
        char data[16] = {};
        fresh.memory->memcpy(data, bias + c.lowest + 0x1F08, 16);
        EXPECT_STREQ(data, "data segment!!!") << c.name;
        EXPECT_EQ(fresh.memory->readd(bias + c.lowest + 0x1F08 + 0x1F0), 0u) << c.name;
        EXPECT_EQ(fresh.memory->readb(bias + c.lowest + 1), 0x45) << c.name;  // 'E' of the header
        if (!bias) {
            // The data segment ends on its page: the page after it is free for the program break.
            EXPECT_TRUE(fresh.memory->getPageFlags((c.lowest + 0x1000) >> 12) & PAGE_ALLOCATED);
            EXPECT_FALSE(fresh.memory->getPageFlags((c.lowest + 0x3000) >> 12) & PAGE_ALLOCATED);
        }
    }
}

// What exec checks before the calling process gives up its program: every case but the first is
// refused, and loadProgram maps none of them.
TEST_F(LoaderTest, RejectsWhatIsNoLoadableImage) {
    auto withSegments = [](std::vector<ElfBuilder::Segment> segments) {
        ElfBuilder image;
        image.segments = std::move(segments);
        return image;
    };
    ElfBuilder good = withSegments({{1, 0, 0x08048000, 0x200, 0x200}});
    struct Case {
        const char* name;
        std::string bytes;
        bool loadable;
    } cases[] = {
        {"an executable", good.build(), true},
        {"cut inside the header", good.build().substr(0, 40), false},
        {"cut inside the program headers", good.build().substr(0, 70), false},
        {"big-endian", [&] { ElfBuilder b = good; b.elfData = 2; return b.build(); }(), false},
        {"64-bit", [&] { ElfBuilder b = good; b.elfClass = 2; return b.build(); }(), false},
        {"for another machine", [&] { ElfBuilder b = good; b.machine = 62; return b.build(); }(), false},
        {"a relocatable object", [&] { ElfBuilder b = good; b.type = 1; return b.build(); }(), false},
        {"program headers of another size", [&] { ElfBuilder b = good; b.phentsize = 56; return b.build(); }(), false},
        {"no program headers", withSegments({}).build(), false},
        {"nothing to load", withSegments({{4, 0, 0, 0, 0}}).build(), false},
        {"more file bytes than memory", withSegments({{1, 0, 0x08048000, 0x300, 0x200}}).build(), false},
        {"a segment past 4 GiB", withSegments({{1, 0, 0xFFFFF000, 0x10, 0x2000}}).build(), false},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        writeGuest("/image" + std::to_string(i), cases[i].bytes);
    }
    restart();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        std::unique_ptr<FsOpenNode> open(node(("/image" + std::to_string(i)).c_str())->open(0));
        EXPECT_EQ(ElfLoader::isLoadableImage(open.get()), cases[i].loadable);
        if (!cases[i].loadable) {
            KProgramImage loaded;
            EXPECT_FALSE(ElfLoader::loadProgram(thread, open.get(), loaded));
        }
        BString elf, script;
        std::vector<BString> args;
        EXPECT_EQ(inspect(("/image" + std::to_string(i)).c_str(), elf, script, args) != nullptr, cases[i].loadable);
        EXPECT_EQ(lastError, cases[i].loadable ? 0 : -K_ENOEXEC);
    }
}

// A file whose headers are whole but whose segments were cut off passes the check exec makes
// (Linux's exec succeeds too); mapping it fails, which ends the new program.
TEST_F(LoaderTest, ASegmentCutShortFailsTheMapping) {
    ElfBuilder image;
    image.segments = {{1, 0, 0x08048000, 0x200, 0x200}, {1, 0x1000, 0x08049000, 0x1000, 0x1000}};
    writeGuest("/cut", image.build().substr(0, 0x1800));
    restart();
    std::unique_ptr<FsOpenNode> open(node("/cut")->open(0));
    EXPECT_TRUE(ElfLoader::isLoadableImage(open.get()));
    KProgramImage loaded;
    EXPECT_FALSE(ElfLoader::loadProgram(thread, open.get(), loaded));
}

// The block below ESP, word by word from the top, as the program finds it.
TEST_F(LoaderTest, InitialStackLayout) {
    kernel.mapStack();
    U32 top = cpu->reg[4];
    KProgramImage image{0x08048000, 0x080F0000, 0x08048034, 9, 32, 0x08049000};
    KProgramIds ids{1000, 100, 1001, 101};
    std::vector<BString> argv = {text("/bin/prog"), text("arg")};
    std::vector<BString> env = {text("A=1"), text("PATH=/bin:/usr/bin")};
    setupThreadStack(thread, cpu, text("prog"), argv, env, image, ids);

    KMemory* m = kernel.memory;
    U32 sp = cpu->reg[4];
    auto str = [&](U32 address) { return std::string(m->readString(address).c_str()); };
    EXPECT_EQ(m->readd(sp), 2u);
    EXPECT_EQ(str(m->readd(sp + 4)), "/bin/prog");
    EXPECT_EQ(str(m->readd(sp + 8)), "arg");
    EXPECT_EQ(m->readd(sp + 12), 0u);
    EXPECT_EQ(str(m->readd(sp + 16)), "A=1");
    EXPECT_EQ(str(m->readd(sp + 20)), "PATH=/bin:/usr/bin");
    EXPECT_EQ(m->readd(sp + 24), 0u);
    const U32 expectedAux[][2] = {{23, 0},         {3, 0x08048034}, {4, 32},    {5, 9},     {6, 4096},
                                  {7, 0x08048000}, {9, 0x08049000}, {11, 1000}, {12, 1001}, {13, 100},
                                  {14, 101},       {15, 0},         {17, 100},  {25, 0}};
    U32 aux = sp + 28;
    U32 platform = 0;
    U32 random = 0;
    for (const auto& pair : expectedAux) {
        EXPECT_EQ(m->readd(aux), pair[0]);
        if (pair[0] == 15) {
            platform = m->readd(aux + 4);
        } else if (pair[0] == 25) {
            random = m->readd(aux + 4);
        } else {
            EXPECT_EQ(m->readd(aux + 4), pair[1]) << "type " << pair[0];
        }
        aux += 8;
    }
    // AT_NULL and two more zero words, then "i686" after two zero words, then the random words.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m->readd(aux + 4 * i), 0u);
    }
    EXPECT_EQ(platform, aux + 16);
    EXPECT_EQ(str(platform), "i686");
    EXPECT_EQ(m->readd(platform + 4), 0u);  // the string's padding word
    EXPECT_EQ(m->readd(platform + 8), 0u);  // the two zero words
    EXPECT_EQ(m->readd(platform + 12), 0u);
    EXPECT_EQ(random, platform + 16);
    U32 randomWords[4];
    m->memcpy(randomWords, random, 16);
    EXPECT_NE(randomWords[0] | randomWords[1] | randomWords[2] | randomWords[3], 0u);
    // Then the arguments, first argument lowest, the environment above them, the name at the top.
    U32 firstArg = m->readd(sp + 4);
    EXPECT_EQ(firstArg, random + 16);
    EXPECT_EQ(m->readd(sp + 8), firstArg + 12);            // "/bin/prog" takes floor(13/4) = 3 words
    EXPECT_EQ(m->readd(sp + 16), m->readd(sp + 20) + 20);  // PATH=... (18 bytes) below A=1
    U32 name = m->readd(sp + 16) + 4;
    EXPECT_EQ(str(name), "prog");
    EXPECT_EQ(name + 8 + 12, top);  // the name's two words and three zero words
}

// A child spawned on its parent's address space maps its guest-heap pages there; its exec takes
// them out of the parent's address space before it moves to a fresh one.
TEST_F(LoaderTest, ExecOfAChildOnItsParentsMemoryTakesItsHeapPagesFromTheParent) {
    ElfBuilder image;
    image.segments = {{1, 0, 0x08048000, 0x200, 0x200}};
    writeGuest("/tiny", image.build());
    restart();
    auto child = std::make_shared<KProcess>(kernel.process->id + 100);
    child->memory = KMemory::create(child.get());
    child->parentId = kernel.process->id;
    child->sharesParentMemory = true;
    child->cloneMemoryAndProcess(kernel.process, true);
    KProgram::set(child->id, std::make_shared<KProgram>());
    auto childThread = std::make_unique<KThread>(child->id + 1, child);
    child->addThread(childThread.get());
    U32 heapAddress;
    {
        ChangeThread running(childThread.get());
        heapAddress = child->alloc(childThread.get(), 64);
        ASSERT_NE(heapAddress, 0u);
        ASSERT_TRUE(kernel.memory->getPageFlags(heapAddress >> 12) & PAGE_ALLOCATED);  // the parent's table
        // The new program starts where EIP now points; the call answers that no result is stored.
        ASSERT_EQ(execveProgram(childThread.get(), text("/tiny"), {text("/tiny")}, {}), K_WAIT_INTERRUPTED);
    }
    EXPECT_FALSE(child->sharesParentMemory);
    EXPECT_EQ(kernel.memory->getPageFlags(heapAddress >> 12), 0u);
    child->removeThread(childThread.get());
    childThread.reset();
    KProgram::forget(child->id);
    retireAllMappedFiles(child.get());
}

// The bounds of a new program's argument and environment block, Linux's for a 4 MiB stack: bytes
// only, each string with its NUL and its pointer, whatever their count.
TEST_F(LoaderTest, ArgumentsBeyondWhatTheStackHoldsAnswerE2big) {
    std::vector<BString> many(1025, text("x"));
    std::vector<BString> fill(K_MAX_EXEC_BLOCK / 6 / 2, text("x"));  // 6 bytes a string: half the block
    std::vector<BString> fillAndOne = fill;
    fillAndOne.push_back(text("x"));
    BString long128k;
    long128k.append(std::string(128 * 1024 - 1, 'a').c_str());
    BString longer = long128k + "a";
    std::vector<BString> bulky(10, long128k);  // 1.25 MiB: more than a quarter of the stack
    const std::vector<BString> none;
    struct Case {
        const char* name;
        std::vector<BString> argv;
        std::vector<BString> env;
        S32 result;
    } cases[] = {
        {"1025 of each", many, many, 0},
        {"the block full of short strings", fill, fill, 0},
        {"one short string more", fillAndOne, fill, -K_E2BIG},
        {"a string of 128 KiB with its NUL", {long128k}, none, 0},
        {"a string one byte longer", {longer}, none, -K_E2BIG},
        {"more than a quarter of the stack", none, bulky, -K_E2BIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkExecStrings(c.argv, c.env), c.result);
    }
}

TEST_F(LoaderTest, MissingFirstProgram) {
    KProgramIds ids;
    EXPECT_FALSE(loadFirstProgram(thread, text("/"), {text("/bin/none")}, {}, ids));
    EXPECT_FALSE(loadFirstProgram(thread, text("/"), {}, {}, ids));
}

// A static program of the C library, loaded from the guest tree and run on the interpreter over
// the kernel's dispatcher, prints the same as natively. Deliberate differences: argv[0] is the
// full guest path (the name alone is printed), AT_BASE is the lowest load address, the auxiliary
// vector holds the fourteen entries this loader writes, in its own order (no AT_HWCAP, AT_FLAGS,
// AT_EXECFN or AT_SYSINFO: the C library needs none of them), and the ids are masked.
class LoadedProgramTest : public LoaderTest {
protected:
    // What the command printed, then its exit status (-1 when killed or not started).
    static std::string run(const std::string& command) {
        HostCommandRun native = runHostCommand(command);
        return native.output + "status=" + std::to_string(native.status) + "\n";
    }

    // Runs the program natively with the arguments after its path, and from the guest tree with
    // the same arguments, /bin/stacklayout standing for the host path. A dynamic build gets the
    // host's i386 loader and C library in the guest tree.
    void compareWithNative(const std::vector<std::string>& arguments, bool dynamic = false) {
        std::string program = std::string(ZEMBREL_BINARY_DIR) + "/guest/stacklayout" + (dynamic ? "_dynamic" : "");
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::copy_file(program, root + "/bin/stacklayout");
        if (dynamic) {
            std::filesystem::create_directories(root + "/lib/i386-linux-gnu");
            std::filesystem::copy_file(std::filesystem::canonical("/lib/ld-linux.so.2"), root + "/lib/ld-linux.so.2");
            std::filesystem::copy_file("/lib/i386-linux-gnu/libc.so.6", root + "/lib/i386-linux-gnu/libc.so.6");
        }
        restart();
        program = root + "/bin/stacklayout";  // the native run under the same name
        std::string nativeCommand = "env -i HOME=/home/user PATH=/bin " + program;
        std::vector<BString> args = {text("/bin/stacklayout")};
        for (const std::string& argument : arguments) {
            std::string hostArgument = argument == "/bin/stacklayout" ? program : argument;
            nativeCommand += " '" + hostArgument + "'";
            args.push_back(text(argument.c_str()));
        }
        std::string native = run(nativeCommand);

        KSystem::init();
        KSystem::publishPreparedProcess(kernel.process->id, kernel.process);
        installKernelServices();
        std::vector<BString> env = {text("HOME=/home/user"), text("PATH=/bin")};
        ASSERT_TRUE(loadFirstProgram(thread, text("/"), args, env, KProgramIds{0, 0, 0, 0}));
        std::shared_ptr<KProgram> loaded = KProgram::of(kernel.process->id);
        if (dynamic) {
            args.insert(args.begin(), text("/lib/ld-linux.so.2"));  // the loader runs the program
            EXPECT_EQ(loaded->image.loadAddress, 0xF0000000u);
        }
        EXPECT_EQ(strings(loaded->args), strings(args));
        EXPECT_EQ(kernel.process->brkEnd, loaded->image.brkEnd);
        EXPECT_EQ(cpu->eip, loaded->image.entry);

        kernel.memory->memcpy(SCRATCH, "/out", 5);
        ASSERT_EQ(static_cast<S32>(syscall_open(thread, SCRATCH, 01101, 0644)), 0);  // O_WRONLY|O_CREAT|O_TRUNC
        ASSERT_EQ(static_cast<S32>(syscall_dup2(thread, 0, 1)), 1);
        syscall_close(thread, 0);
        // Pass by pass on this thread, stopping at the program's end or at a recorded signal.
        cpu->nextOp = cpu->getNextOp(0);
        while (!(thread->terminating.load() & 1) && kernel.signals.empty()) {
            try {
                cpu->run();
            } catch (int) {
            }
        }
        ASSERT_TRUE(kernel.signals.empty()) << "signal " << kernel.signals[0].signal << " at " << std::hex << cpu->eip;
        syscall_close(thread, 1);
        // The table would otherwise keep the process past the decoded-op pool at exit.
        KSystem::eraseProcess(kernel.process->id);
        retireAllMappedFiles(kernel.process.get());
        std::string emulated = readHost(root + "/out");
        emulated += "status=" + std::to_string((kernel.process->exitStatus >> 8) & 0xFF) + "\n";

        // Lines outside the auxiliary vector must match; aux lines are compared by type.
        auto split = [](const std::string& text, std::vector<std::string>& plain, std::map<U32, std::string>& aux,
                        std::vector<U32>& order) {
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("aux ", 0) == 0) {
                    U32 type = static_cast<U32>(std::stoul(line.substr(4)));
                    aux[type] = line;
                    order.push_back(type);
                } else {
                    plain.push_back(line);
                }
            }
        };
        std::vector<std::string> nativePlain, emulatedPlain;
        std::map<U32, std::string> nativeAux, emulatedAux;
        std::vector<U32> nativeOrder, emulatedOrder;
        split(native, nativePlain, nativeAux, nativeOrder);
        split(emulated, emulatedPlain, emulatedAux, emulatedOrder);
        EXPECT_EQ(emulatedPlain, nativePlain);
        if (dynamic) {
            return;  // the loader rewrites parts of the vector for the program it runs
        }
        EXPECT_EQ(emulatedOrder, (std::vector<U32>{23, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 17, 25}));
        for (U32 type : emulatedOrder) {
            if (type == 7) {
                char expected[64];
                std::snprintf(expected, sizeof(expected), "aux 7 value=%#x", loaded->image.loadAddress);
                EXPECT_EQ(emulatedAux[type], expected);
            } else {
                EXPECT_EQ(emulatedAux[type], nativeAux[type]) << "type " << type;
            }
        }
    }
};

TEST_F(LoadedProgramTest, StaticProgramRunsLikeNatively) {
    compareWithNative({"one", "two words"});
    std::shared_ptr<KProgram> loaded = KProgram::of(kernel.process->id);
    BString commandLine = loaded->commandLine();
    EXPECT_EQ(std::string(commandLine.c_str(), commandLine.length()),
              std::string("/bin/stacklayout\0one\0two words\0", 31));
}

// The dynamic build runs through its PT_INTERP loader, which maps the C library from the guest
// tree with file mappings.
TEST_F(LoadedProgramTest, DynamicProgramRunsThroughItsLoader) {
    if (!std::filesystem::exists("/lib/ld-linux.so.2") || !std::filesystem::exists("/lib/i386-linux-gnu/libc.so.6")) {
        GTEST_SKIP() << "no i386 C library on this host";
    }
    compareWithNative({"one", "two"}, true);
}

// The program replaces itself: the new image, its stack and arguments, the old program gone.
TEST_F(LoadedProgramTest, ExecveReplacesTheProgram) {
    compareWithNative({"--exec", "/bin/stacklayout", "after", "exec"});
    EXPECT_EQ(strings(KProgram::of(kernel.process->id)->args),
              (std::vector<std::string>{"/bin/stacklayout", "after", "exec"}));
}

}  // namespace
