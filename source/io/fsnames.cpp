// Host name escaping and the path-text helpers of the file tree.

#include <cstdio>
#include <cstring>

#include "io/fs.h"

namespace {

// Host names ending in these carry a meaning of their own in a listing. Guest names ending in
// them are stored with the suffix's dot escaped, so they never change meaning on the next start.
const char* const reservedSuffixes[] = {".link", ".hardlink", ".hardlink-data", ".mixed",
                                        ".user.DOSATTRIB", ".user.WINEREPARSE"};

// Takes a pointer and length because the component may end at a '/' inside a longer path. The
// length test comes first so that memcmp never starts before the component.
bool componentEndsWith(const char* begin, size_t length, const char* suffix) {
    size_t n = strlen(suffix);
    return length >= n && memcmp(begin + length - n, suffix, n) == 0;
}

// Length of the reserved suffix ending the component, 0 when none does.
size_t reservedSuffixLength(const char* begin, size_t length) {
    // No listed suffix ends with another, so at most one matches now; keeping the longest settles
    // it if an overlapping one is added.
    size_t best = 0;
    for (const char* suffix : reservedSuffixes) {
        if (componentEndsWith(begin, length, suffix) && strlen(suffix) > best) {
            best = strlen(suffix);
        }
    }
    return best;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The length of the escape sequence that begins the text (of the given length), 0 when none
// does; its byte goes to value.
int escapeAt(const char* s, int length, char& value) {
    static const struct {
        const char* token;
        char value;
    } tokens[] = {{"(_colon_)", ':'}, {"(_question_)", '?'}, {"(_at_)", '@'}, {"(_dot_)", '.'},
                  {"(_space_)", ' '}};
    if (length < 1 || s[0] != '(') {
        return 0;
    }
    for (const auto& token : tokens) {
        int n = static_cast<int>(strlen(token.token));
        // The length test keeps memcmp inside the text when it ends partway through a token.
        if (n <= length && !memcmp(s, token.token, n)) {
            value = token.value;
            return n;
        }
    }
    // The general form is seven characters with two hex digits in either case: "(_x2E_)" gives 2 *
    // 16 + 14 = 46, the dot. Bad digits make it ordinary text.
    if (length >= 7 && !memcmp(s, "(_x", 3) && s[5] == '_' && s[6] == ')') {
        int high = hexValue(s[3]);
        int low = hexValue(s[4]);
        if (high >= 0 && low >= 0) {
            value = static_cast<char>(high * 16 + low);
            return 7;
        }
    }
    return 0;
}

}  // namespace

bool Fs::hasReservedSuffix(const BString& hostName, const char** suffix) {
    for (const char* candidate : reservedSuffixes) {
        if (hostName.endsWith(candidate)) {
            if (suffix) {
                *suffix = candidate;
            }
            return true;
        }
    }
    return false;
}

// Rewrites a guest path in place, so that remoteNameToLocal() can restore it. Each component is
// judged by itself: "x.link" has its suffix dot at index 1 and becomes "x(_x2E_)link", while ".."
// becomes ".(_dot_)" and so never reaches the host as a parent reference.
void Fs::localNameToRemote(BString& text) {
    const char* s = text.c_str();
    int len = text.length();
    BString result;
    size_t suffixDot = static_cast<size_t>(-1);  // index of the dot that starts a reserved suffix
    char ignored;
    auto startComponent = [&](int start) {
        int end = start;
        while (end < len && s[end] != '/') {
            end++;
        }
        size_t n = reservedSuffixLength(s + start, static_cast<size_t>(end - start));
        suffixDot = n ? static_cast<size_t>(end) - n : static_cast<size_t>(-1);
    };
    startComponent(0);
    for (int i = 0; i < len; i++) {
        // Unsigned, so that bytes from 0x80 up pass the range test below and print as two hex
        // digits. The two UTF-8 bytes C3 A9 become "(_xC3_)(_xA9_)".
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool last = i + 1 == len || s[i + 1] == '/';
        if (c == '/') {
            result.append(nativePathSeperator.isEmpty() ? "/" : nativePathSeperator.c_str());
            startComponent(i + 1);
        } else if (c == ':') {
            result.append("(_colon_)");
        } else if (c == '?') {
            result.append("(_question_)");
        } else if (c == '@') {
            result.append("(_at_)");
        } else if (c == '.' && last) {
            result.append("(_dot_)");
        } else if (c == '.' && static_cast<size_t>(i) == suffixDot) {
            result.append("(_x2E_)");
        } else if (c == ' ' && last) {
            result.append("(_space_)");
        } else if (c >= 0x80 || (c == '(' && escapeAt(s + i, len - i, ignored))) {
            // A guest "(" that would read back as the start of an escape is escaped itself.
            char buffer[8];
            // The escape is seven characters, which with the terminator fills the buffer exactly.
            snprintf(buffer, sizeof(buffer), "(_x%02X_)", c);
            result.append(buffer);
        } else {
            result.append(static_cast<char>(c));
        }
    }
    // Assigned last, because s points into text throughout the loop.
    text = result;
}

void Fs::remoteNameToLocal(BString& text) {
    const char* s = text.c_str();
    int len = text.length();
    const char* separator = nativePathSeperator.c_str();
    int separatorLength = nativePathSeperator.length();
    BString result;
    int i = 0;
    while (i < len) {
        // The separator is tried before the escapes, and an empty one is skipped, since it would
        // match everywhere without advancing.
        if (separatorLength && i + separatorLength <= len && !memcmp(s + i, separator, separatorLength)) {
            result.append('/');
            i += separatorLength;
            continue;
        }
        char value;
        if (int n = escapeAt(s + i, len - i, value)) {
            result.append(value);
            // Steps over the whole escape, so decoded bytes are not scanned again: "(_x28_)_at_)"
            // becomes "(_at_)" and does not go on to become "@".
            i += n;
            continue;
        }
        result.append(s[i]);
        i++;
    }
    text = result;
}

void Fs::splitPath(const BString& path, std::vector<BString>& parts) {
    if (path.isEmpty()) {
        return;
    }
    BString rest = path.startsWith('/') ? path.substr(1) : path;
    rest.split('/', parts);
}

BString Fs::getParentPath(const BString& path) {
    // Starting the search before the last character ignores a trailing slash: both "a/b" and
    // "a/b/" give "a". "/a" gives an empty string, and a name without a slash is returned
    // unchanged.
    int end = path.length() - 2;
    if (end < 0) {
        return path.indexOf("/") < 0 ? path : BString();
    }
    int pos = path.lastIndexOf('/', end);
    if (pos < 0) {
        return path;
    }
    return path.substr(0, pos);
}

BString Fs::getFileNameFromPath(const BString& path) {
    int pos = path.lastIndexOf('/');
    // A path ending in '/' has an empty file name; callers that want the folder's name must trim
    // it first.
    return pos < 0 ? path : path.substr(pos + 1);
}

BString Fs::getNativeParentPath(const BString& nativePath) {
    int pos = nativePathSeperator.isEmpty() ? -1 : nativePath.lastIndexOf(nativePathSeperator);
    if (pos < 0) {
        pos = nativePath.lastIndexOf('/');
    }
    return pos < 0 ? nativePath : nativePath.substr(0, pos);
}

BString Fs::getFileNameFromNativePath(const BString& nativePath) {
    int pos = nativePathSeperator.isEmpty() ? -1 : nativePath.lastIndexOf(nativePathSeperator);
    return pos < 0 ? nativePath : nativePath.substr(pos + nativePathSeperator.length());
}

BString Fs::trimTrailingSlash(const BString& path) {
    // Removes one character at most, so "/" becomes empty; registerNativeRoot() turns that back
    // into "/".
    if (path.endsWith('/') || path.endsWith('\\')) {
        return path.substr(0, path.length() - 1);
    }
    return path;
}

BString Fs::getFullPath(const BString& currentDirectory, const BString& path) {
    BString full;
    if (path.startsWith('/')) {
        full = path;
    } else {
        full = currentDirectory + "/" + path;
    }
    if (full.endsWith("/.")) {
        full = full.substr(0, full.length() - 2);
    }
    // Joining to the current directory "/" gives "//a", which this turns into "/a". Components of
    // ".." are left in place.
    return full.replace("//", "/");
}

BString Fs::getNativePathFromParentAndLocalFilename(const std::shared_ptr<FsNode>& parent,
                                                   const BString& fileName) {
    // Works on a copy, as localNameToRemote() edits its argument. Only the new name is escaped;
    // the parent's host path is used as it stands.
    BString escaped = fileName;
    localNameToRemote(escaped);
    return parent->getNativePath().stringByApppendingPath(escaped);
}
