/*
 * Implements a byte string whose copies share one reference-counted record and separate on the
 * first write. A record either owns a buffer of 1 << level bytes or, at level 0, points at a
 * literal it must neither change nor free. Mutating methods pass through makeWritable(), which
 * gives the string a private buffer with enough room, and then update the length and terminator
 * together. Appends, formatting and concatenation build on that and on newRecord(). Equality and
 * ordering use the full length, whereas searches and compareTo() rely on C string functions and
 * stop at a NUL byte.
 */
#include "util/bstring.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <strings.h>

#include "util/formatting.h"
#include "util/log.h"

namespace {

// Smallest level of at least 4 whose buffer (1 << level bytes) also holds the terminator.
S32 levelFor(S64 len) {
    // The comparison includes equality to leave room for the terminator: length 15 fits level 4
    // (16 bytes), but length 16 needs level 5 (32 bytes).
    S32 level = 4;
    while ((S64(1) << level) <= len) {
        level++;
    }
    return level;
}

// A fresh, unshared record owning a buffer of the given level; the bytes are left for the caller
// except for the terminator at len.
BStringData* newRecord(S32 len, S32 level) {
    BStringData* record = new BStringData;
    record->str = new char[size_t(1) << level];
    record->str[len] = 0;
    record->len = len;
    record->level = level;
    return record;
}

// Atomic because length() may be storing the measured length of a shared literal from another
// thread at the same moment.
S32 readLen(const BStringData* record) {
    return __atomic_load_n(&record->len, __ATOMIC_RELAXED);
}

// The digits of value in base (2..36; other bases fall back to 10), most significant first.
int formatNumber(unsigned value, int base, char* out) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36) {
        base = 10;
    }
    // Base 2 is the longest case, at 32 digits for a 32-bit value. No terminator is written;
    // callers use the returned count.
    char reversed[32];
    int count = 0;
    // The body runs at least once, so zero yields the single digit "0".
    do {
        reversed[count++] = digits[value % (unsigned)base];
        value /= (unsigned)base;
    } while (value);
    for (int i = 0; i < count; i++) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

bool isSpace(char c) {
    // The cast matters: a plain char may be negative, and isspace is undefined for negative values
    // other than EOF.
    return std::isspace((unsigned char)c) != 0;
}

char lowerByte(char c) {
    return (char)std::tolower((unsigned char)c);
}

// The empty record lives for the whole run. It starts with two references, one for
// BString::empty and one that is never released, so static destruction never frees it.
constinit BStringData emptyRecord{const_cast<char*>(""), -1, 0, 2};

} // namespace

void BStringData::decRefCount() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other owners' earlier accesses finish before the memory is
    // freed.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (level) {
            delete[] str;
        }
        delete this;
    }
}

// Constant initialisation makes this usable from static initialisers in other source files,
// whatever order they run in.
constinit BString BString::empty(&emptyRecord);

BString::BString() : data(empty.data) {
    data->incRefCount();
}

// Wraps the text without copying it, so the characters must outlive every string sharing this
// record. The first write moves the string to a buffer of its own. Null is treated as empty text.
BString::BString(const char* literal, bool isLiteral) {
    if (!isLiteral) {
        kpanic("BString::BString oops");
    }
    data = new BStringData;
    data->str = const_cast<char*>(literal ? literal : "");
}

// size counts the terminator as well: 10 gives nine fill characters, and both 0 and 1 give an
// empty string.
BString::BString(unsigned size, char fill) {
    S32 len = size ? S32(size - 1) : 0;
    data = newRecord(len, levelFor(len));
    memset(data->str, fill, (size_t)len);
}

BString::BString(char c) {
    data = newRecord(1, 4);
    data->str[0] = c;
}

BString::BString(const BString& other) : data(other.data) {
    data->incRefCount();
}

// Leaves other without a record. The destructor and the assignments accept that state, but
// length() and the appends dereference the record, so assign to a moved-from string before using
// it again.
BString::BString(BString&& other) noexcept : data(other.data) {
    other.data = nullptr;
}

BString::~BString() {
    if (data) {
        data->decRefCount();
    }
}

BString BString::copy(const char* s) {
    if (!s || !*s) {
        return BString();
    }
    return copy(s, (int)strlen(s));
}

// Copies exactly n bytes, NUL bytes included, so s needs no terminator but must have n readable
// bytes. A negative n counts as 0.
BString BString::copy(const char* s, int n) {
    if (!s) {
        return BString();
    }
    if (n < 0) {
        n = 0;
    }
    BStringData* record = newRecord(n, levelFor(n));
    memcpy(record->str, s, (size_t)n);
    return BString(record);
}

int BString::length() const {
    S32 len = readLen(data);
    if (len < 0) {
        // Only wrapped literals are measured lazily; concurrent measurers store the same value.
        len = (S32)strlen(data->str);
        __atomic_store_n(&data->len, len, __ATOMIC_RELAXED);
    }
    return len;
}

// An index outside the text gives 0 instead of reading past the buffer, which a caller cannot tell
// apart from a stored NUL byte.
char BString::charAt(int index) const {
    if (index < 0 || index >= length()) {
        return 0;
    }
    return data->str[index];
}

// A literal has level 0, so this reports the level that an owned copy of it would need.
int BString::getLevel() const {
    return data->level ? data->level : levelFor(length());
}

// Afterwards the record is unshared, owns its buffer and has room for extra more bytes plus the
// terminator. It may replace the buffer, so pointers into the old one must be recomputed. With
// length 10 at level 4, extra 5 needs 15 and stays in place, while extra 6 needs 16 and moves to
// level 5.
void BString::makeWritable(int extra) {
    // A count of one means no other string can see the bytes. The acquire load pairs with the
    // release in decRefCount(), so a former owner's reads are over before we write.
    if (data->level && data->refCount.load(std::memory_order_acquire) < 2) {
        S64 needed = (S64)data->len + extra;
        if ((S64(1) << data->level) > needed) {
            return;
        }
        S32 level = levelFor(needed);
        char* bytes = new char[size_t(1) << level];
        memcpy(bytes, data->str, (size_t)data->len + 1);
        delete[] data->str;
        data->str = bytes;
        data->level = level;
        return;
    }
    // length() rather than data->len, because a literal may not have been measured yet.
    S32 len = length();
    BStringData* record = newRecord(len, levelFor((S64)len + extra));
    memcpy(record->str, data->str, (size_t)len);
    // Released only after the copy, since other owners may have let go meanwhile and this could
    // free the source bytes.
    data->decRefCount();
    data = record;
}

// Requires a preceding makeWritable() with room for n; otherwise this would write into a shared
// record or a literal.
void BString::setLength(int n) {
    data->len = n;
    data->str[n] = 0;
}

BString& BString::operator=(const BString& other) {
    if (data != other.data) {
        // The new reference is taken before the old one is dropped, so other's record stays alive
        // throughout.
        other.data->incRefCount();
        if (data) {
            data->decRefCount();
        }
        data = other.data;
    }
    return *this;
}

BString& BString::operator=(BString&& other) noexcept {
    // When both strings share one record, or are the same object, nothing moves and each keeps its
    // own reference.
    if (data != other.data) {
        if (data) {
            data->decRefCount();
        }
        data = other.data;
        other.data = nullptr;
    }
    return *this;
}

BString& BString::operator=(const char* s) {
    if (!data) {
        data = empty.data;
        data->incRefCount();
    }
    // The text may live inside this string's own buffer; keep it alive while we empty ours.
    BString keep = copy(s);
    // An unshared buffer is kept for reuse here, so repeated assignments need not allocate each
    // time.
    removeAll();
    append(keep);
    return *this;
}

BString& BString::operator=(char c) {
    if (!data) {
        data = empty.data;
        data->incRefCount();
    }
    removeAll();
    append(c);
    return *this;
}

void BString::appendBytes(const char* bytes, int n) {
    if (n <= 0) {
        return;
    }
    // Appending a piece of this very buffer: growing may free it, so find the piece again after.
    const char* base = data->str;
    // Only owned buffers need this: makeWritable() never frees a literal's bytes, so a pointer
    // into one stays valid. The offset remains right in the new buffer because the contents are
    // copied from the start.
    bool inside = data->level && bytes >= base && bytes < base + (size_t(1) << data->level);
    ptrdiff_t offset = bytes - base;
    makeWritable(n);
    if (inside) {
        bytes = data->str + offset;
    }
    memcpy(data->str + data->len, bytes, (size_t)n);
    setLength(data->len + n);
}

void BString::append(const BString& s) {
    appendBytes(s.c_str(), s.length());
}

void BString::append(const char* s) {
    if (s) {
        appendBytes(s, (int)strlen(s));
    }
}

void BString::append(const char* s, int n) {
    appendBytes(s, n);
}

void BString::append(char c) {
    appendBytes(&c, 1);
}

void BString::append(unsigned value, int base) {
    char digits[32];
    appendBytes(digits, formatNumber(value, base, digits));
}

void BString::append(int value, int base) {
    // Room for a sign and 32 binary digits.
    char text[33];
    int n = 0;
    unsigned magnitude = (unsigned)value;
    if (value < 0) {
        text[n++] = '-';
        // Negating as unsigned avoids signed overflow for the smallest int: -2147483648 gives the
        // magnitude 2147483648.
        magnitude = 0u - magnitude;
    }
    n += formatNumber(magnitude, base, text + n);
    appendBytes(text, n);
}

// A negative len, or one reaching past the end, removes everything from pos on; a negative pos
// becomes 0 without shortening len. On "abcdef", remove(1, 2) leaves "adef".
void BString::remove(int pos, int len) {
    S32 total = length();
    if (pos < 0) {
        pos = 0;
    }
    if (pos >= total) {
        return;
    }
    if (len < 0 || len > total - pos) {
        len = total - pos;
    }
    if (len == 0) {
        return;
    }
    makeWritable(0);
    // The extra byte carries the terminator along, so only the length needs updating afterwards.
    memmove(data->str + pos, data->str + pos + len, (size_t)(total - pos - len) + 1);
    data->len = total - len;
}

void BString::removeAll() {
    makeWritable(0);
    setLength(0);
}

void BString::sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // args is read again by vsnprintf below, so this measuring step must leave it unconsumed.
    int n = formattedLength(format, args);
    // Format into a fresh record: the arguments may point into this string's buffer.
    BStringData* record = newRecord(n, levelFor(n));
    vsnprintf(record->str, (size_t)n + 1, format, args);
    va_end(args);
    data->decRefCount();
    data = record;
}

namespace {

// Builds the result in a single allocation from explicit lengths, so NUL bytes survive. The third
// part may be null as long as cLen is 0.
BStringData* concat(const char* a, S32 aLen, const char* b, S32 bLen, const char* c = nullptr, S32 cLen = 0) {
    S32 total = aLen + bLen + cLen;
    BStringData* record = newRecord(total, levelFor(total));
    memcpy(record->str, a, (size_t)aLen);
    memcpy(record->str + aLen, b, (size_t)bLen);
    if (cLen) {
        memcpy(record->str + aLen + bLen, c, (size_t)cLen);
    }
    return record;
}

} // namespace

BString BString::operator+(const BString& other) const {
    if (isEmpty()) {
        // Shares other's record instead of copying its bytes.
        return other;
    }
    return BString(concat(c_str(), length(), other.c_str(), other.length()));
}

BString BString::operator+(const char* s) const {
    if (isEmpty()) {
        return copy(s);
    }
    if (!s) {
        s = "";
    }
    return BString(concat(c_str(), length(), s, (S32)strlen(s)));
}

BString operator+(const char* s, const BString& b) {
    if (!s) {
        return b;
    }
    // s is wrapped without a copy, but the result never points at it: an empty s returns b, and
    // otherwise concat() copies both parts.
    return BString(s, true) + b;
}

// A start past the end gives an empty string, a negative start becomes 0, and a negative or too
// large len means the rest. "hello" with pos 3 and len 10 gives "lo".
BString BString::substr(int pos, int len) const {
    S32 total = length();
    if (pos > total) {
        return BString();
    }
    if (pos < 0) {
        pos = 0;
    }
    if (len < 0 || len > total - pos) {
        len = total - pos;
    }
    return copy(c_str() + pos, len);
}

BString BString::toLowerCase() const {
    if (isEmpty()) {
        return *this;
    }
    S32 len = length();
    BStringData* record = newRecord(len, getLevel());
    // Uses the current global C++ locale and maps one byte at a time, so multibyte characters are
    // not converted as a unit.
    const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (S32 i = 0; i < len; i++) {
        record->str[i] = ctype.tolower(data->str[i]);
    }
    return BString(record);
}

// Changes this string itself and returns a second handle to the same record, so the next write to
// either one makes a copy while both exist.
BString BString::trim() {
    S32 len = length();
    S32 start = 0;
    while (start < len && isSpace(data->str[start])) {
        start++;
    }
    S32 end = len;
    while (end > start && isSpace(data->str[end - 1])) {
        end--;
    }
    if (start != 0 || end != len) {
        // The record may be shared, so it is separated before the bytes shift; start and end are
        // indexes and remain valid in the new buffer.
        makeWritable(0);
        memmove(data->str, data->str + start, (size_t)(end - start));
        setLength(end - start);
    }
    return *this;
}

// Edits this string in place and returns a handle to it. The search resumes behind each inserted
// text, so a replacement that contains the search text cannot loop: "a-b-c" with "-" to "--"
// becomes "a--b--c".
BString BString::replace(const char* from, const char* to) {
    // An empty search text would match everywhere without progress; it replaces nothing.
    if (!from || !*from || isEmpty()) {
        return *this;
    }
    if (!to) {
        to = "";
    }
    // Searching first means a string without a match keeps sharing its record.
    const char* found = strstr(c_str(), from);
    if (!found) {
        return *this;
    }
    // Hold copies of the texts: they may point into this string's buffer, which we rewrite.
    BString fromText = copy(from);
    BString toText = copy(to);
    from = fromText.c_str();
    to = toText.c_str();
    S32 fromLen = fromText.length();
    S32 toLen = toText.length();
    S32 pos = (S32)(found - c_str());
    makeWritable(0);
    while (pos >= 0) {
        // Bytes behind the match; the moves below add one for the terminator.
        S32 tail = data->len - pos - fromLen;
        if (toLen == fromLen) {
            memcpy(data->str + pos, to, (size_t)toLen);
        } else if (toLen < fromLen) {
            memcpy(data->str + pos, to, (size_t)toLen);
            memmove(data->str + pos + toLen, data->str + pos + fromLen, (size_t)tail + 1);
            data->len -= fromLen - toLen;
        } else {
            // This may move the buffer, so the code keeps pos as an index and reads data->str
            // afresh. The tail must shift before the longer text is written, or its first bytes
            // would be overwritten.
            makeWritable(toLen - fromLen);
            memmove(data->str + pos + toLen, data->str + pos + fromLen, (size_t)tail + 1);
            memcpy(data->str + pos, to, (size_t)toLen);
            data->len += toLen - fromLen;
        }
        data->str[data->len] = 0;
        S32 next = pos + toLen;
        found = strstr(data->str + next, from);
        pos = found ? (S32)(found - data->str) : -1;
    }
    return *this;
}

// Appends to out without clearing it. Empty pieces are kept: "a,,b" gives "a", "", "b", and "a,"
// gives "a", "". An empty string adds nothing.
void BString::split(char sep, std::vector<BString>& out) const {
    S32 len = length();
    if (len == 0) {
        return;
    }
    const char* s = c_str();
    S32 start = 0;
    while (const char* p = (const char*)memchr(s + start, sep, (size_t)(len - start))) {
        S32 at = (S32)(p - s);
        out.push_back(substr(start, at - start));
        start = at + 1;
    }
    out.push_back(copy(s + start, len - start));
}

void BString::split(const char* sep, std::vector<BString>& out) const {
    S32 len = length();
    if (len == 0) {
        return;
    }
    // An empty separator never splits: the whole text is the one piece.
    if (!sep || !*sep) {
        out.push_back(*this);
        return;
    }
    std::string_view text(c_str(), (size_t)len);
    size_t sepLen = strlen(sep);
    size_t start = 0;
    for (size_t at = text.find(sep, 0); at != std::string_view::npos; at = text.find(sep, start)) {
        out.push_back(substr((int)start, (int)(at - start)));
        // Continues behind the whole separator, so matches do not overlap: "aaa" split at "aa"
        // gives "" and "a".
        start = at + sepLen;
    }
    out.push_back(copy(c_str() + start, (int)(len - start)));
}

// Separators go between parts only, including around empty parts; no parts give an empty string,
// and a null sep adds nothing.
BString BString::join(const char* sep, const std::vector<BString>& parts) {
    BString result;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) {
            result.append(sep);
        }
        result.append(parts[i]);
    }
    return result;
}

// Reads a leading number, so "12ab" gives 12 and "abc" gives 0. The number must fit an int,
// because atoi leaves larger values undefined.
int BString::toInt() const {
    return atoi(c_str());
}

// Puts one slash at the joint: "a" and "b", or "a/" and "/b", both give "a/b". An empty path
// counts as the root, so "b" becomes "/b", and an empty or null name after "a" gives "a/".
BString BString::stringByApppendingPath(const char* name) const {
    if (!name) {
        name = "";
    }
    S32 nameLen = (S32)strlen(name);
    bool nameSlash = name[0] == '/';
    if (isEmpty()) {
        return nameSlash ? copy(name) : BString(concat("/", 1, name, nameLen));
    }
    bool pathSlash = endsWith('/');
    if (pathSlash && nameSlash) {
        return BString(concat(c_str(), length(), name + 1, nameLen - 1));
    }
    if (!pathSlash && !nameSlash) {
        return BString(concat(c_str(), length(), "/", 1, name, nameLen));
    }
    // Exactly one side brings the slash here, so the parts join as they are.
    return BString(concat(c_str(), length(), name, nameLen));
}

BString BString::stringByApppendingPath(const BString& name) const {
    return stringByApppendingPath(name.c_str());
}

BString BString::valueOf(unsigned short value) {
    return valueOf((unsigned)value, 10);
}

BString BString::valueOf(unsigned value) {
    return valueOf(value, 10);
}

BString BString::valueOf(unsigned value, int base) {
    BString result;
    result.append(value, base);
    return result;
}

BString BString::valueOf(int value) {
    BString result;
    result.append(value, 10);
    return result;
}

// A negative count compares to the end of both texts; otherwise at most count bytes count. Null
// sorts below every string, and an empty string is decided before offset is looked at.
int BString::compareTo(const char* text, bool ignoreCase, int offset, int count) const {
    if (!text) {
        return 1;
    }
    S32 len = length();
    if (len == 0) {
        return *text ? -1 : 0;
    }
    if (offset < 0) {
        return -1;
    }
    // An offset past the end lands on the terminator and compares as empty text.
    const char* s = c_str() + (offset < len ? offset : len);
    if (count < 0) {
        return ignoreCase ? strcasecmp(s, text) : strcmp(s, text);
    }
    return ignoreCase ? strncasecmp(s, text, (size_t)count) : strncmp(s, text, (size_t)count);
}

// An empty string contains nothing, not even empty text, while any other string contains the empty
// text.
bool BString::contains(const char* s, bool ignoreCase) const {
    if (!s || isEmpty()) {
        return false;
    }
    return (ignoreCase ? strcasestr(c_str(), s) : strstr(c_str(), s)) != nullptr;
}

bool BString::startsWith(const char* s, bool ignoreCase) const {
    if (!s) {
        return false;
    }
    size_t n = strlen(s);
    return n == 0 || compareTo(s, ignoreCase, 0, (int)n) == 0;
}

bool BString::startsWith(const BString& s, bool ignoreCase) const {
    S32 n = s.length();
    return n == 0 || compareTo(s.c_str(), ignoreCase, 0, n) == 0;
}

bool BString::startsWith(char ch, bool ignoreCase) const {
    if (isEmpty()) {
        return false;
    }
    char first = c_str()[0];
    return ignoreCase ? lowerByte(first) == lowerByte(ch) : first == ch;
}

bool BString::endsWith(const char* s, bool ignoreCase) const {
    if (!s) {
        return false;
    }
    S32 n = (S32)strlen(s);
    S32 len = length();
    // Keeps the offset below from going negative. For "file.txt" and ".txt" the comparison starts
    // at 8 - 4 = 4 and runs to the end.
    if (n > len) {
        return false;
    }
    return compareTo(s, ignoreCase, len - n, -1) == 0;
}

bool BString::endsWith(char ch, bool ignoreCase) const {
    S32 len = length();
    if (len == 0) {
        return false;
    }
    char last = c_str()[len - 1];
    return ignoreCase ? lowerByte(last) == lowerByte(ch) : last == ch;
}

// The result counts from the beginning of the string, not from start. A negative start means 0,
// and a start past the end finds nothing.
int BString::indexOf(const char* s, int start) const {
    S32 len = length();
    if (!s || len == 0 || start > len) {
        return -1;
    }
    if (start < 0) {
        start = 0;
    }
    const char* found = strstr(c_str() + start, s);
    return found ? (int)(found - c_str()) : -1;
}

int BString::lastIndexOf(char ch, int start) const {
    S32 len = length();
    // An unusable start means the last character; for an empty string that is -1, so the loop
    // never runs.
    if (start < 0 || start >= len) {
        start = len - 1;
    }
    for (int i = start; i >= 0; i--) {
        if (c_str()[i] == ch) {
            return i;
        }
    }
    return -1;
}

// chars is a set of characters, not a substring: the result is the last position holding any of
// them, so "a/b.c" searched for "/." gives 3.
int BString::lastIndexOf(const char* chars, int start) const {
    if (!chars || !*chars) {
        return -1;
    }
    size_t setLen = strlen(chars);
    S32 len = length();
    if (start < 0 || start >= len) {
        start = len - 1;
    }
    for (int i = start; i >= 0; i--) {
        if (memchr(chars, c_str()[i], setLen)) {
            return i;
        }
    }
    return -1;
}

int BString::lastIndexOf(const BString& chars, int start) const {
    if (isEmpty()) {
        return -1;
    }
    if (chars.length() == 1) {
        return lastIndexOf(chars.charAt(0), start);
    }
    return lastIndexOf(chars.c_str(), start);
}

// Equality and order look at every byte (length included), so that equal strings always hash
// equally even when they hold NUL bytes; for NUL-free strings this is the strcmp order.
static std::string_view bytesOf(const BString& s) {
    // The view borrows the string's buffer, so it must not outlive s or a change to it.
    return std::string_view(s.c_str(), (size_t)s.length());
}

bool operator==(const BString& a, const BString& b) {
    // Strings sharing a record are equal without reading their bytes.
    return a.sharesRecordWith(b) || bytesOf(a) == bytesOf(b);
}

bool operator==(const BString& a, const char* b) {
    // Null equals no string, not even an empty one.
    return b && bytesOf(a) == std::string_view(b);
}

bool operator!=(const BString& a, const BString& b) {
    return !(a == b);
}

bool operator!=(const BString& a, const char* b) {
    return !(a == b);
}

bool operator<(const BString& a, const BString& b) {
    return bytesOf(a) < bytesOf(b);
}
