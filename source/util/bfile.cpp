/*
 * Wraps C stdio streams in a reader and a writer that own their FILE handle, and builds whole-file
 * line helpers on top. An object holds at most one open file; opening again is refused until the
 * handle is gone, and the destructors close what is left. Reads and writes without an open file do
 * nothing and report zero or empty.
 */
#include "util/bfile.h"

#include <cstring>
#include <unistd.h>

BReadFile::BReadFile(const BString& path) {
    open(path);
}

BReadFile::~BReadFile() {
    close();
}

bool BReadFile::open(const BString& path) {
    if (f) {
        return false;
    }
    f = fopen(path.c_str(), "rb");
    return f != nullptr;
}

int BReadFile::close() {
    if (!f) {
        return 0;
    }
    int result = fclose(f);
    // Cleared so that the destructor does not close the handle twice and open() works again.
    f = nullptr;
    return result;
}

BString BReadFile::readAll() {
    BString result;
    if (!f) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        result.append(buffer, (int)n);
    }
    return result;
}

U64 BReadFile::read(U8* buffer, U64 len) {
    if (!f) {
        return 0;
    }
    return fread(buffer, 1, (size_t)len, f);
}

// Drops every carriage return and ends at a newline. An unterminated last line still counts:
// "a\r\nb" gives "a", then "b", then false, while a final newline adds no empty line.
bool BReadFile::readLine(BString& line) {
    line.clear();
    if (!f) {
        return false;
    }
    bool any = false;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            return true;
        }
        line.append((char)c);
        any = true;
    }
    return any;
}

BWriteFile::BWriteFile(const BString& path, bool truncate) {
    if (truncate) {
        createNew(path);
    } else {
        createOrExisting(path.c_str());
    }
}

BWriteFile::~BWriteFile() {
    if (f) {
        fclose(f);
    }
}

bool BWriteFile::createNew(const BString& path) {
    if (f) {
        return false;
    }
    f = fopen(path.c_str(), "wb");
    return f != nullptr;
}

bool BWriteFile::createOrExisting(const char* path) {
    if (f) {
        return false;
    }
    // "rb+" keeps the existing bytes and starts writing at offset 0, overwriting rather than
    // appending; "wb" creates the missing file.
    f = fopen(path, access(path, F_OK) == 0 ? "rb+" : "wb");
    return f != nullptr;
}

U32 BWriteFile::write(const char* s) {
    return write(s, (unsigned)strlen(s));
}

U32 BWriteFile::write(const char* data, unsigned len) {
    if (!f || !len) {
        return 0;
    }
    return (U32)fwrite(data, 1, len, f);
}

U32 BWriteFile::write(const U8* data, unsigned len) {
    return write((const char*)data, len);
}

U32 BWriteFile::write(const BString& s) {
    return write(s.c_str(), (unsigned)s.length());
}

void BWriteFile::flush() {
    if (f) {
        fflush(f);
    }
}

// Appends to lines without clearing it; false means the file could not be opened, while an empty
// file gives true and adds nothing.
bool readLinesFromFile(const BString& path, std::vector<BString>& lines) {
    BReadFile file(path);
    if (!file.isOpen()) {
        return false;
    }
    BString line;
    while (file.readLine(line)) {
        lines.push_back(line);
    }
    file.close();
    return true;
}

bool writeLinesToFile(const BString& path, const std::vector<BString>& lines) {
    BWriteFile file;
    if (!file.createNew(path)) {
        return false;
    }
    for (const BString& line : lines) {
        file.write(line);
        file.write("\r\n");
    }
    return true;
}

// True when an item contains text as a substring, not just when they are equal; an empty item
// never matches.
bool vectorContainsIgnoreCase(const std::vector<BString>& items, const BString& text) {
    for (const BString& item : items) {
        if (item.contains(text, true)) {
            return true;
        }
    }
    return false;
}
