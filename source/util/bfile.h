#ifndef ZEMBREL_UTIL_BFILE_H
#define ZEMBREL_UTIL_BFILE_H

#include <cstdio>
#include <vector>

#include "util/bstring.h"

// Host files read and written directly, outside the guest file system. Bytes pass unchanged
// (binary streams); nothing is flushed explicitly.
class BReadFile {
public:
    BReadFile() = default;
    explicit BReadFile(const BString& path);
    ~BReadFile();
    BReadFile(const BReadFile&) = delete;
    BReadFile& operator=(const BReadFile&) = delete;

    bool open(const BString& path);
    bool isOpen() const { return f != nullptr; }
    int close();
    BString readAll();
    U64 read(U8* buffer, U64 len);
    bool readLine(BString& line);

private:
    FILE* f = nullptr;
};

class BWriteFile {
public:
    // constexpr so that a writer with static storage duration (the log file) is usable from
    // any static initialiser.
    constexpr BWriteFile() = default;
    BWriteFile(const BString& path, bool truncate);
    ~BWriteFile();
    BWriteFile(const BWriteFile&) = delete;
    BWriteFile& operator=(const BWriteFile&) = delete;

    bool createNew(const BString& path);
    bool createOrExisting(const char* path);
    bool isOpen() const { return f != nullptr; }
    U32 write(const char* s);
    U32 write(const char* data, unsigned len);
    U32 write(const U8* data, unsigned len);
    U32 write(const BString& s);
    // Pushes buffered bytes to the file; the fatal path uses it so the last message survives
    // a process end that skips exit handlers.
    void flush();

private:
    FILE* f = nullptr;
};

bool readLinesFromFile(const BString& path, std::vector<BString>& lines);
bool writeLinesToFile(const BString& path, const std::vector<BString>& lines);
bool vectorContainsIgnoreCase(const std::vector<BString>& items, const BString& text);

#endif
