#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "reference.h"

namespace {

struct CodeRange {
    U32 address;
    U32 offset;
    U32 size;
};

// The functions of an i386 ELF file (its symbol tables), or its executable sections when it
// has no symbols.
std::vector<CodeRange> functionsOf(const std::vector<U8>& file) {
    std::vector<CodeRange> ranges;
    if (file.size() < sizeof(Elf32_Ehdr)) return ranges;
    const auto* header = reinterpret_cast<const Elf32_Ehdr*>(file.data());
    if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS32) return ranges;
    const auto* sections = reinterpret_cast<const Elf32_Shdr*>(file.data() + header->e_shoff);
    auto executable = [&](U32 index) {
        return index < header->e_shnum && (sections[index].sh_flags & SHF_EXECINSTR);
    };
    for (U32 i = 0; i < header->e_shnum; i++) {
        if (sections[i].sh_type != SHT_SYMTAB && sections[i].sh_type != SHT_DYNSYM) continue;
        const auto* symbols = reinterpret_cast<const Elf32_Sym*>(file.data() + sections[i].sh_offset);
        for (U32 s = 0; s < sections[i].sh_size / sizeof(Elf32_Sym); s++) {
            const Elf32_Sym& symbol = symbols[s];
            if (ELF32_ST_TYPE(symbol.st_info) != STT_FUNC || !symbol.st_size || !executable(symbol.st_shndx)) continue;
            const Elf32_Shdr& section = sections[symbol.st_shndx];
            ranges.push_back({symbol.st_value, symbol.st_value - section.sh_addr + section.sh_offset, symbol.st_size});
        }
    }
    if (ranges.empty()) {
        for (U32 i = 0; i < header->e_shnum; i++) {
            if (executable(i) && sections[i].sh_type == SHT_PROGBITS) {
                ranges.push_back({sections[i].sh_addr, sections[i].sh_offset, sections[i].sh_size});
            }
        }
    }
    return ranges;
}

struct Library {
    const char* path;
    const char* package;
    U32 part;   // this case compares every parts-th instruction, starting at part
    U32 parts;
};

// Every instruction of Debian's i386 C and math libraries and static busybox against the
// reference disassembler, which also finds the instruction boundaries. Large files are split
// into cases that each compare every n-th instruction, so that each case stays quick.
// Instructions of extensions the emulated processor lacks are skipped; the deliberate
// differences are those of the sweep.
class RealCode : public testing::TestWithParam<Library> {};

TEST_P(RealCode, DecodesLikeTheReference) {
    std::ifstream in(GetParam().path, std::ios::binary);
    if (!in) {
        GTEST_SKIP() << GetParam().path << " is missing (package " << GetParam().package << ")";
    }
    in.seekg(0, std::ios::end);
    std::vector<U8> file(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::vector<CodeRange> functions = functionsOf(file);
    ASSERT_FALSE(functions.empty()) << "not an i386 ELF file";
    std::map<std::pair<U32, U32>, bool> seen;
    Reference reference;
    U32 instructions = 0, unsupported = 0, skipped = 0, failures = 0;
    U64 index = 0;
    for (const CodeRange& function : functions) {
        if (seen[{function.address, function.size}]) continue;
        seen[{function.address, function.size}] = true;
        U32 at = 0;
        while (at < function.size) {
            U32 available = std::min<U32>(16, function.size - at);
            const U8* code = file.data() + function.offset + at;
            U32 length = reference.length(code, available, function.address + at, true);
            if (!length) {
                at++;  // data in code, as the reference sees it
                continue;
            }
            if (index++ % GetParam().parts != GetParam().part) {
                at += length;
                continue;
            }
            // Padded so that our decoder may read past a truncated instruction like the reference.
            std::vector<U8> bytes(code, code + available);
            bytes.resize(16, 0);
            Reference::Result result = reference.compare(bytes, function.address + at, true);
            instructions++;
            if (result.unsupportedExtension) {
                unsupported++;
            } else if (result.skipped) {
                skipped++;
            } else if (!result.mismatch.empty() && ++failures <= 20) {
                ADD_FAILURE() << std::hex << function.address + at << ": " << result.text << ": " << result.mismatch;
            }
            at += length;
        }
    }
    EXPECT_EQ(failures, 0u);
    printf("%s part %u: %u instructions compared, %u of later extensions skipped, %u deliberate differences\n",
           GetParam().path, GetParam().part, instructions, unsupported, skipped);
    EXPECT_GT(instructions, 1000u);  // the file really was code
}

std::vector<Library> libraries() {
    std::vector<Library> cases;
    for (U32 part = 0; part < 4; part++) {
        cases.push_back({"/lib/i386-linux-gnu/libc.so.6", "libc6:i386", part, 4});
        cases.push_back({"/lib/i386-linux-gnu/libm.so.6", "libc6:i386", part, 4});
    }
    for (U32 part = 0; part < 16; part++) {
        cases.push_back({"/bin/busybox", "busybox-static:i386", part, 16});
    }
    return cases;
}

std::string libraryName(const testing::TestParamInfo<Library>& info) {
    std::string name = strrchr(info.param.path, '/') + 1;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_part" + std::to_string(info.param.part);
}

INSTANTIATE_TEST_SUITE_P(DebianI386, RealCode, testing::ValuesIn(libraries()), libraryName);

}  // namespace
