/*
 * Keeps text, length and buffer size in a record that several strings can point at. Reads such as
 * c_str() go straight through that pointer, while every += overload funnels into append(). The
 * BString overloads of replace(), contains(), endsWith() and compareTo() forward a bare char
 * pointer, so the argument's length is lost and the callee cannot tell an embedded NUL from the
 * end. The std::hash specialisation lets strings key unordered containers.
 */
#ifndef ZEMBREL_UTIL_BSTRING_H
#define ZEMBREL_UTIL_BSTRING_H

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

#include "util/types.h"

// The shared buffer record behind a BString. A record is written only while exactly one string
// holds it and it owns its bytes (level != 0); everything else copies first (copy-on-write).
class BStringData {
public:
    char* str = nullptr;   // always NUL-terminated
    S32 len = -1;          // -1: a wrapped literal whose length has not been measured yet
    // Level 5 means 1 << 5 = 32 bytes, room for 31 characters plus the NUL.
    S32 level = 0;         // owned buffer holds 1 << level bytes; 0: bytes not owned
    // Starts at 1, so the creator of a record already holds a reference and must not count itself
    // again.
    std::atomic<S32> refCount{1};

    // Relaxed order is enough: the caller already holds a reference, so the record cannot vanish
    // meanwhile, and the increment publishes no other data.
    void incRefCount() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Frees the record (and owned bytes) when the last reference goes.
    void decRefCount();
};

// The emulator's byte string: one pointer to a shared, reference-counted, copy-on-write record.
class BString {
public:
    static BString empty;

    BString();
    BString(const char* literal, bool isLiteral);
    BString(unsigned size, char fill);
    explicit BString(char c);
    BString(const BString& other);
    BString(BString&& other) noexcept;
    ~BString();

    static BString copy(const char* s);
    static BString copy(const char* s, int n);

    const char* c_str() const { return data->str; }
    // Hands out a writable pointer even from a const string, without checking for sharing. A write
    // through it shows in every string on the same record, so the record must be unshared and own
    // its bytes first.
    char* str() const { return data->str; }
    int length() const;
    bool isEmpty() const { return length() == 0; }
    char charAt(int index) const;
    int getLevel() const;
    void makeWritable(int extra);
    void setLength(int n);

    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;
    BString& operator=(const char* s);
    BString& operator=(char c);

    void append(const BString& s);
    void append(const char* s);
    void append(const char* s, int n);
    void append(char c);
    void append(unsigned value, int base);
    void append(int value, int base);
    BString& operator+=(const BString& s) { append(s); return *this; }
    BString& operator+=(const char* s) { append(s); return *this; }
    BString& operator+=(char c) { append(c); return *this; }
    BString& operator+=(unsigned value) { append(value, 10); return *this; }
    // An int is passed on as a number, not a character code: s += 'A' picks the char overload, but
    // 'A' + 1 is an int and goes to append(66, 10).
    BString& operator+=(int value) { append(value, 10); return *this; }

    void remove(int pos, int len);
    void removeAll();
    void clear() { removeAll(); }
    // Replaces the content by the printf-style formatting of the arguments.
    void sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BString operator+(const BString& other) const;
    BString operator+(const char* s) const;
    BString substr(int pos, int len) const;
    BString substr(int pos) const { return substr(pos, -1); }
    BString toLowerCase() const;
    BString trim();
    BString replace(const char* from, const char* to);
    BString replace(const BString& from, const BString& to) { return replace(from.c_str(), to.c_str()); }
    void split(char sep, std::vector<BString>& out) const;
    void split(const char* sep, std::vector<BString>& out) const;
    static BString join(const char* sep, const std::vector<BString>& parts);
    int toInt() const;
    BString stringByApppendingPath(const char* name) const;
    BString stringByApppendingPath(const BString& name) const;

    static BString valueOf(unsigned short value);
    static BString valueOf(unsigned value);
    static BString valueOf(unsigned value, int base);
    static BString valueOf(int value);

    int compareTo(const char* text, bool ignoreCase = false, int offset = 0, int count = -1) const;
    int compareTo(const BString& text, bool ignoreCase = false, int offset = 0, int count = -1) const {
        return compareTo(text.c_str(), ignoreCase, offset, count);
    }
    bool contains(const char* s, bool ignoreCase = false) const;
    bool contains(const BString& s, bool ignoreCase = false) const { return contains(s.c_str(), ignoreCase); }
    bool startsWith(const char* s, bool ignoreCase = false) const;
    bool startsWith(const BString& s, bool ignoreCase = false) const;
    bool startsWith(char ch, bool ignoreCase = false) const;
    bool endsWith(const char* s, bool ignoreCase = false) const;
    bool endsWith(const BString& s, bool ignoreCase = false) const { return endsWith(s.c_str(), ignoreCase); }
    bool endsWith(char ch, bool ignoreCase = false) const;
    int indexOf(const char* s, int start = 0) const;
    int lastIndexOf(char ch, int start = -1) const;
    int lastIndexOf(const char* chars, int start = -1) const;
    int lastIndexOf(const BString& chars, int start = -1) const;

    // For tests and diagnostics: whether two strings share one record.
    bool sharesRecordWith(const BString& other) const { return data == other.data; }

private:
    // Stores the pointer without raising refCount, so the new string takes over a reference the
    // caller already holds.
    constexpr explicit BString(BStringData* record) : data(record) {}
    void appendBytes(const char* bytes, int n);

    // c_str() and str() dereference this unchecked, so it must point at a record whenever they
    // run.
    BStringData* data;
};

bool operator==(const BString& a, const BString& b);
bool operator==(const BString& a, const char* b);
bool operator!=(const BString& a, const BString& b);
bool operator!=(const BString& a, const char* b);
bool operator<(const BString& a, const BString& b);
BString operator+(const char* s, const BString& b);

template <> struct std::hash<BString> {
    size_t operator()(const BString& s) const noexcept {
        // Asks length() because the raw len may still be -1, a huge value as size_t. Hashing the
        // bytes rather than the pointer gives equal texts in separate records the same hash.
        return std::hash<std::string_view>()(std::string_view(s.c_str(), (size_t)s.length()));
    }
};

#endif
