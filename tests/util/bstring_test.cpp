/*
 * Tests a reference-counted, copy-on-write string at three levels. The edge tests fix exact
 * results for empty, null, out-of-range and self-referencing arguments, and use sharesRecordWith
 * to see when two strings still use one record. The differential test applies random operations to
 * a pool of strings and to std::string models side by side, then compares them after each step.
 * The last test copies and changes strings on several threads at once. Contents are compared
 * through bytes, which goes by length, so embedded NULs count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/bstring.h"

namespace {

// Going by length instead of stopping at a NUL keeps embedded zero bytes in the comparison.
std::string bytes(const BString& s) {
    return std::string(s.c_str(), (size_t)s.length());
}

BString fromBytes(const std::string& s) {
    return BString::copy(s.data(), (int)s.size());
}

// Capacity in bytes of the record behind s.
int capacityOf(const BString& s) {
    // The level is the base-2 logarithm of the capacity, so level 4 means 16 bytes.
    return 1 << s.getLevel();
}

TEST(BStringEdges, EmptyStringsShareTheEmptyRecord) {
    BString byDefault;
    EXPECT_TRUE(byDefault.sharesRecordWith(BString::empty));
    EXPECT_TRUE(BString::copy("").sharesRecordWith(BString::empty));
    EXPECT_TRUE(BString::copy(nullptr).sharesRecordWith(BString::empty));
    // A null pointer wins over the length passed with it: nothing is read and the result is the
    // empty record.
    EXPECT_TRUE(BString::copy(nullptr, 3).sharesRecordWith(BString::empty));
    EXPECT_EQ(0, BString::empty.length());
    EXPECT_STREQ("", BString::empty.c_str());
}

TEST(BStringEdges, SizeAndFillConstructorFollowsTheCapacityRule) {
    struct Case { unsigned size; int length; int capacity; };
    // The size argument counts the terminator, so 17 gives 16 characters. Those need 17 bytes,
    // which exceeds 16 and takes a record of 32; a size of 16 still fits into 16.
    for (Case c : {Case{17, 16, 32}, Case{16, 15, 16}, Case{1, 0, 16}, Case{33, 32, 64}, Case{32, 31, 32}}) {
        BString s(c.size, 'x');
        EXPECT_EQ(c.length, s.length()) << c.size;
        EXPECT_EQ(c.capacity, capacityOf(s)) << c.size;
        EXPECT_EQ(std::string((size_t)c.length, 'x'), bytes(s));
        EXPECT_EQ(0, s.c_str()[c.length]);
    }
    // A fill byte of 0 still counts towards the length, so the string holds seven NUL characters.
    BString zeroed(8, 0);
    EXPECT_EQ(7, zeroed.length());
    EXPECT_EQ(std::string(7, '\0'), bytes(zeroed));
}

TEST(BStringEdges, LiteralsAreWrappedAndMeasuredLazily) {
    // Static storage keeps the array alive for as long as any string that wraps it.
    static const char text[] = "abc";
    BString s(text, true);
    EXPECT_EQ(text, s.c_str()) << "a literal is wrapped, not copied";
    // These calls come before length() on purpose: charAt has to work, and to reject -1 and the
    // terminator's index, while the literal has not been measured.
    EXPECT_EQ('a', s.charAt(0));
    EXPECT_EQ(0, s.charAt(3));
    EXPECT_EQ(0, s.charAt(-1));
    EXPECT_EQ(3, s.length());
    EXPECT_EQ(4, s.getLevel()) << "a literal reports the level its length would need";
    BString copy = s;
    // The copy still refers to the literal's memory, so append has to build a record of its own
    // before it writes.
    copy.append('d');
    EXPECT_STREQ("abc", text) << "writing a wrapped literal copies it first";
    EXPECT_STREQ("abcd", copy.c_str());
}

TEST(BStringEdges, CompareToOrdersLikeStrcmp) {
    EXPECT_GT(BString::copy("abc").compareTo(""), 0);
    EXPECT_EQ(0, BString().compareTo(""));
    EXPECT_EQ(-1, BString().compareTo("a"));
    EXPECT_EQ(1, BString::copy("a").compareTo((const char*)nullptr));
    // A negative offset gives -1 even though the texts are equal. The third argument is the start
    // in this string and the fourth limits how many characters are compared.
    EXPECT_EQ(-1, BString::copy("abc").compareTo("abc", false, -1));
    EXPECT_EQ(0, BString::copy("xabc").compareTo("abc", false, 1));
    EXPECT_EQ(0, BString::copy("xABc").compareTo("abc", true, 1));
    EXPECT_EQ(0, BString::copy("abcdef").compareTo("abcxyz", false, 0, 3));
    EXPECT_EQ(0, BString::copy("abc").compareTo("", false, 10)) << "an offset past the end compares the empty tail";
}

TEST(BStringEdges, SearchOperations) {
    BString empty;
    // An empty string does not contain even the empty text, although startsWith and endsWith
    // accept it. The same split shows in indexOf below.
    EXPECT_FALSE(empty.contains(""));
    EXPECT_TRUE(BString::copy("abc").contains(""));
    EXPECT_TRUE(BString::copy("Hello").contains("ELL", true));
    EXPECT_FALSE(BString::copy("Hello").contains("ELL"));
    EXPECT_TRUE(empty.startsWith(""));
    EXPECT_TRUE(empty.endsWith(""));
    EXPECT_TRUE(BString::copy("abc").startsWith(""));
    EXPECT_TRUE(BString::copy("abc").endsWith(""));
    EXPECT_FALSE(empty.startsWith('a'));
    EXPECT_FALSE(empty.endsWith('a'));
    EXPECT_TRUE(BString::copy("Abc").startsWith('a', true));
    EXPECT_TRUE(BString::copy("abC").endsWith('c', true));
    // A suffix longer than the string must be refused before any position is computed from the
    // difference in lengths.
    EXPECT_FALSE(BString::copy("ab").endsWith("xab"));
    EXPECT_TRUE(BString::copy("File.EXE").endsWith(".exe", true));
    EXPECT_TRUE(BString::copy("abc").startsWith(BString::copy("ab")));

    BString path = BString::copy("a/b/c");
    // lastIndexOf takes its text as a set of characters, not as a sequence: "/." does not occur in
    // "a.b/c", yet the slash at 3 is found. indexOf, in contrast, searches for the whole sequence.
    EXPECT_EQ(3, BString::copy("a.b/c").lastIndexOf("/."));
    EXPECT_EQ(1, path.lastIndexOf('/', 2));
    EXPECT_EQ(3, path.lastIndexOf('/'));
    // A start beyond the end searches from the last character.
    EXPECT_EQ(3, path.lastIndexOf('/', 100));
    EXPECT_EQ(-1, path.lastIndexOf('x'));
    EXPECT_EQ(-1, path.lastIndexOf(""));
    EXPECT_EQ(-1, empty.lastIndexOf('/'));
    EXPECT_EQ(3, path.lastIndexOf(BString::copy("/")));
    EXPECT_EQ(3, BString::copy("a.b/c").lastIndexOf(BString::copy("/.")));
    EXPECT_EQ(-1, empty.lastIndexOf(BString::copy("/")));

    EXPECT_EQ(2, BString::copy("abcabc").indexOf("ca"));
    EXPECT_EQ(3, BString::copy("abcabc").indexOf("abc", 1));
    EXPECT_EQ(-1, BString::copy("abc").indexOf("a", 4));
    // Starting exactly at the length is still allowed and finds the empty text there; one position
    // further, as in the line above, gives -1.
    EXPECT_EQ(3, BString::copy("abc").indexOf("", 3));
    EXPECT_EQ(-1, empty.indexOf(""));
}

TEST(BStringEdges, SubstrRemoveAndReplace) {
    BString abc = BString::copy("abc");
    EXPECT_TRUE(abc.substr(5).sharesRecordWith(BString::empty));
    EXPECT_EQ("", bytes(abc.substr(3)));
    EXPECT_EQ("bc", bytes(abc.substr(1, 100)));
    EXPECT_EQ("b", bytes(abc.substr(1, 1)));
    // A count of -1 means up to the end, and a count that is too large is cut to what remains.
    EXPECT_EQ("bc", bytes(abc.substr(1, -1)));

    BString dir = BString::copy("dir.mixed");
    // The length is 9, so removal starts at 3 and -1 takes everything from the dot onwards.
    dir.remove(dir.length() - 6, -1);
    EXPECT_EQ("dir", bytes(dir));
    BString s = BString::copy("abcdef");
    s.remove(1, 2);
    EXPECT_EQ("adef", bytes(s));
    s.remove(10, 1);
    EXPECT_EQ("adef", bytes(s));
    s.remove(2, 100);
    EXPECT_EQ("ad", bytes(s));

    BString aba = BString::copy("aba");
    // The inserted text is not searched again; otherwise replacing "a" with "aa" would not end.
    // The change is made in the string itself, and the returned value shares its record.
    BString result = aba.replace("a", "aa");
    EXPECT_EQ("aabaa", bytes(aba));
    EXPECT_TRUE(result.sharesRecordWith(aba));
    BString shrink = BString::copy("xxaxxbxx");
    shrink.replace("xx", "-");
    EXPECT_EQ("-a-b-", bytes(shrink));
    BString same = BString::copy("a.b.c");
    same.replace(".", "/");
    EXPECT_EQ("a/b/c", bytes(same));
    BString untouched = BString::copy("abc");
    BString sharer = untouched;
    untouched.replace("x", "y");
    EXPECT_TRUE(untouched.sharesRecordWith(sharer)) << "no occurrence: no copy";
    // An empty search text leaves the string alone instead of matching at each position.
    untouched.replace("", "y");
    EXPECT_EQ("abc", bytes(untouched));
    BString self = BString::copy("abab");
    // The string is also the search argument, so its text must stay readable until the replacement
    // is done.
    self.replace(self, BString::copy("x"));
    EXPECT_EQ("x", bytes(self));
}

TEST(BStringEdges, SplitAndJoin) {
    struct Case { const char* text; std::vector<std::string> pieces; };
    // An empty text gives no pieces, while a text with n separators gives n + 1, including empty
    // ones at either end.
    const Case cases[] = {
        {"", {}}, {",", {"", ""}}, {"a,b,", {"a", "b", ""}}, {",a", {"", "a"}}, {"a", {"a"}}, {"a,,b", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<BString> out;
        out.push_back(BString::copy("kept"));
        BString::copy(c.text).split(',', out);
        ASSERT_EQ(c.pieces.size() + 1, out.size()) << c.text;
        EXPECT_EQ("kept", bytes(out[0])) << "split appends, it does not clear";
        for (size_t i = 0; i < c.pieces.size(); i++) {
            EXPECT_EQ(c.pieces[i], bytes(out[i + 1])) << c.text << " piece " << i;
        }
        // Splitting by a one-character string must agree with splitting by that character.
        std::vector<BString> byString;
        BString::copy(c.text).split(",", byString);
        ASSERT_EQ(c.pieces.size(), byString.size()) << c.text;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            EXPECT_EQ(c.pieces[i], bytes(byString[i]));
        }
    }
    std::vector<BString> words;
    // The four colons in a row are two separators with an empty piece between them, so there are
    // four pieces, and joining them writes "--" in that place.
    BString::copy("one::two::::three").split("::", words);
    ASSERT_EQ(4u, words.size());
    EXPECT_EQ("two", bytes(words[1]));
    EXPECT_EQ("", bytes(words[2]));
    EXPECT_EQ("one-two--three", bytes(BString::join("-", words)));
    EXPECT_EQ("", bytes(BString::join("-", {})));
    std::vector<BString> whole;
    // An empty separator cannot divide the text, so the whole text comes back as a single piece.
    BString::copy("abc").split("", whole);
    ASSERT_EQ(1u, whole.size());
    EXPECT_EQ("abc", bytes(whole[0]));
}

TEST(BStringEdges, PathJoin) {
    struct Case { const char* path; const char* name; const char* joined; };
    const Case cases[] = {
        {"a", "b", "a/b"}, {"a/", "/b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
        {"", "a", "/a"}, {"", "", "/"}, {"a", "", "a/"}, {"", "/a", "/a"},
    };
    // Exactly one slash ends up between the parts, whether neither, one or both bring one. An
    // empty path still gets the slash, so "" and "a" give "/a".
    for (const Case& c : cases) {
        EXPECT_EQ(c.joined, bytes(BString::copy(c.path).stringByApppendingPath(c.name))) << c.path << " + " << c.name;
        EXPECT_EQ(c.joined, bytes(BString::copy(c.path).stringByApppendingPath(BString::copy(c.name))));
    }
    EXPECT_EQ("a/", bytes(BString::copy("a").stringByApppendingPath((const char*)nullptr)));
}

TEST(BStringEdges, NumbersAndCase) {
    // The magnitude of INT_MIN does not fit in an int, so a conversion that simply negates the
    // value would overflow here.
    EXPECT_EQ("-2147483648", bytes(BString::valueOf(INT_MIN)));
    EXPECT_EQ("ff", bytes(BString::valueOf(255u, 16)));
    EXPECT_EQ("0", bytes(BString::valueOf(0u, 2)));
    EXPECT_EQ("4294967295", bytes(BString::valueOf(4294967295u)));
    EXPECT_EQ("65535", bytes(BString::valueOf((unsigned short)65535)));
    EXPECT_EQ("-7", bytes(BString::valueOf(-7)));
    EXPECT_EQ("z", bytes(BString::valueOf(35u, 36)));
    BString n;
    n += 12u;
    n += -3;
    n.append(10u, 2);
    n.append(-255, 16);
    // The pieces are "12", "-3", "1010" for 10 in base 2, and "-ff": a negative number in another
    // base keeps its sign and the digits of its magnitude.
    EXPECT_EQ("12-31010-ff", bytes(n));

    // Leading blanks are skipped and parsing stops at the first character that is no digit;
    // without any digits the result is 0.
    EXPECT_EQ(42, BString::copy("  42abc").toInt());
    EXPECT_EQ(-5, BString::copy("-5").toInt());
    EXPECT_EQ(0, BString::copy("x1").toInt());

    BString mixed = fromBytes(std::string("AbC\x80\xC9Z", 6));
    EXPECT_EQ(std::string("abc\x80\xC9z", 6), bytes(mixed.toLowerCase())) << "bytes above 127 stay";
    EXPECT_EQ(mixed.getLevel(), mixed.toLowerCase().getLevel());
    EXPECT_TRUE(BString().toLowerCase().sharesRecordWith(BString::empty));
}

TEST(BStringEdges, TrimWorksInPlace) {
    BString s = BString::copy(" \t a b \n");
    BString sharer = s;
    BString result = s.trim();
    EXPECT_EQ("a b", bytes(s));
    // trim changes the string itself and returns one that shares the new record, while the earlier
    // sharer keeps the old record.
    EXPECT_TRUE(result.sharesRecordWith(s));
    EXPECT_EQ(" \t a b \n", bytes(sharer)) << "a sharer keeps the untrimmed text";
    BString blank = BString::copy(" \r\n ");
    blank.trim();
    EXPECT_EQ(0, blank.length());
    BString clean = BString::copy("ab");
    BString cleanSharer = clean;
    clean.trim();
    EXPECT_TRUE(clean.sharesRecordWith(cleanSharer)) << "nothing to remove: no copy";
}

TEST(BStringEdges, ConcatenationSharesWhereItCan) {
    BString b = BString::copy("tail");
    // When one side is empty, the other side's record is reused and no characters are copied.
    EXPECT_TRUE((BString() + b).sharesRecordWith(b));
    EXPECT_TRUE(("" + b).sharesRecordWith(b));
    EXPECT_EQ("headtail", bytes("head" + b));
    EXPECT_EQ("tailx", bytes(b + "x"));
    EXPECT_EQ("x", bytes(BString() + "x"));
    BString joined = BString::copy("0123456789") + BString::copy("0123456789");
    // 20 characters and the terminator need 21 bytes, so the next power of two is 32.
    EXPECT_EQ(32, capacityOf(joined)) << "exact combined length under the capacity rule";
}

TEST(BStringEdges, AssignmentForms) {
    BString s = BString::copy("abc");
    s = "xyz";
    EXPECT_EQ("xyz", bytes(s));
    // The source lies inside the record that the assignment gives up, so the text must be taken
    // over before that record is released.
    s = s.c_str() + 1;
    EXPECT_EQ("yz", bytes(s)) << "assigning from its own buffer";
    s = 'q';
    EXPECT_EQ("q", bytes(s));
    BString moved = std::move(s);
    // A string that was moved from must accept a new value, and doing so must not disturb the
    // string that took its text.
    s = BString::copy("back");
    EXPECT_EQ("back", bytes(s));
    EXPECT_EQ("q", bytes(moved));
    BString target;
    target = std::move(moved);
    EXPECT_EQ("q", bytes(target));
    moved = target;
    EXPECT_TRUE(moved.sharesRecordWith(target));
    BString sprintfTarget = BString::copy("old");
    sprintfTarget.sprintf("%s-%d-%X", "x", -1, 0xABu);
    EXPECT_EQ("x--1-AB", bytes(sprintfTarget));
    // The argument points into the buffer that receives the result, so the output has to be
    // complete before the old text is replaced.
    sprintfTarget.sprintf("<%s>", sprintfTarget.c_str());
    EXPECT_EQ("<x--1-AB>", bytes(sprintfTarget)) << "formatting its own text";
}

TEST(BStringEdges, EqualityAndHashCoverEveryByte) {
    BString a = fromBytes(std::string("a\0b", 3));
    BString b = fromBytes(std::string("a\0c", 3));
    BString c = fromBytes(std::string("a", 1));
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // The shorter string is a prefix of the longer one and sorts first, even though the next byte
    // is a NUL.
    EXPECT_TRUE(c < a);
    EXPECT_TRUE(a < b);
    EXPECT_EQ(BString::copy("abc"), BString::copy("abc"));
    // Equal text must hash equally whether it is copied or wrapped, or lookups by literal would
    // miss stored keys.
    EXPECT_EQ(std::hash<BString>()(BString::copy("abc")), std::hash<BString>()(BString("abc", true)));
    EXPECT_TRUE(BString::copy("abc") == "abc");
    EXPECT_TRUE(BString::copy("abc") != "abd");
    EXPECT_TRUE(BString::copy("abc") != (const char*)nullptr);
    EXPECT_TRUE(BString::copy("\x7f") < BString::copy("\x80")) << "bytes order unsigned, like strcmp";
}

TEST(BStringDeathTest, WrappingWithoutTheLiteralFlagIsFatal) {
    // The death test runs the constructor in a child process, where it must exit with code 1 and
    // print the message.
    EXPECT_EXIT(BString("x", false), testing::ExitedWithCode(1), "BString::BString oops");
}

TEST(BStringCopyOnWrite, WritersNeverDisturbSharers) {
    BString original = BString::copy("shared text");
    // Five strings share one record here. Each writer below must leave it and take its own, so the
    // untouched string shows any write that went to the shared record.
    BString copies[4] = {original, original, original, original};
    copies[0].append('!');
    copies[1].remove(0, 7);
    copies[2].replace("text", "words");
    copies[3].clear();
    BString trimmed = original;
    trimmed.trim();
    EXPECT_EQ("shared text", bytes(original));
    EXPECT_EQ("shared text!", bytes(copies[0]));
    EXPECT_EQ("text", bytes(copies[1]));
    EXPECT_EQ("shared words", bytes(copies[2]));
    EXPECT_EQ("", bytes(copies[3]));
    EXPECT_TRUE(trimmed.sharesRecordWith(original));

    // An unshared string grows in place through every power of two.
    BString grown;
    std::string model;
    int lastCapacity = 0;
    for (int i = 0; i < 300; i++) {
        grown.append((char)('a' + i % 26));
        model += (char)('a' + i % 26);
        int capacity = capacityOf(grown);
        EXPECT_GT(capacity, grown.length());
        // Capacity either stays or doubles, and the first append brings it to 16. It must also
        // exceed the length, so that the terminator has room.
        EXPECT_TRUE(capacity == lastCapacity || capacity == (lastCapacity ? lastCapacity * 2 : 16));
        lastCapacity = capacity;
    }
    EXPECT_EQ(model, bytes(grown));

    // Appending a piece of one's own buffer while that buffer is reallocated.
    BString self = BString::copy("0123456789abcde");
    // The 15 characters and their terminator fill 16 bytes exactly, so adding 10 more needs a new
    // record while the source still points into the old one.
    self.append(self.c_str() + 5, 10);
    EXPECT_EQ("0123456789abcde56789abcde", bytes(self));
    self.append(self);
    EXPECT_EQ("0123456789abcde56789abcde0123456789abcde56789abcde", bytes(self));
}

// Random operations over a pool of strings that share records with each other, compared byte for
// byte with std::string after every step. Bytes include NUL and values above 0x7F.
class BStringDifferential : public testing::Test {
protected:
    // The fixed seed gives the same sequence on each run, so a reported step number can be reached
    // again.
    std::mt19937 rng{12345};
    // pool[k] and model[k] must hold the same bytes after each step; any operation on one has to
    // be mirrored on the other.
    std::vector<BString> pool = std::vector<BString>(8);
    std::vector<std::string> model = std::vector<std::string>(8);

    // Returns 0 to n - 1. n must be positive, because a zero would be a division by zero.
    int pick(int n) { return (int)(rng() % (unsigned)n); }
    char randomByte() {
        // Picked to trigger the operations: blanks for trim, commas for split, capitals for
        // toLowerCase, plus NUL and bytes above 0x7F. The array has no added terminator, so sizeof
        // counts only the listed characters.
        static const char alphabet[] = {'a', 'b', 'A', 'Z', ' ', '\t', '\n', '/', ',', '\0', '\x80', '\xff', '\xe9', '0', '7'};
        return alphabet[pick(sizeof(alphabet))];
    }
    std::string randomBytes(int maxLen) {
        std::string s;
        for (int n = pick(maxLen + 1); n > 0; n--) {
            s += randomByte();
        }
        return s;
    }
    std::string randomText(int maxLen) { // no NUL: for C-string arguments
        std::string s = randomBytes(maxLen);
        std::replace(s.begin(), s.end(), '\0', 'a');
        return s;
    }
    static std::string headBeforeNul(const std::string& s) { return s.substr(0, s.find('\0')); }
    // Takes the magnitude and the sign apart so that INT_MIN can be expressed. The longest output
    // is 32 binary digits, which fits the buffer.
    static std::string number(unsigned value, int base, bool negative) {
        char buffer[40];
        auto end = std::to_chars(buffer, buffer + sizeof(buffer), value, base).ptr;
        return (negative ? "-" : "") + std::string(buffer, end);
    }

    // Applies one random operation to pool[i] and the same one to model[i]. i and j may be equal,
    // so many cases also cover a string used as its own argument.
    void step() {
        int i = pick(8), j = pick(8);
        BString& s = pool[i];
        std::string& m = model[i];
        switch (pick(20)) {
        case 0: s = pool[j]; m = model[j]; break;
        case 1: s.append(pool[j]); m += model[j]; break;
        case 2: { std::string b = randomBytes(40); s.append(b.data(), (int)b.size()); m += b; break; }
        case 3: { char c = randomByte(); s += c; m += c; break; }
        case 4: { unsigned v = rng(); int base = 2 + pick(35); s.append(v, base); m += number(v, base, false); break; }
        case 5: {
            int v = (int)rng(); int base = 2 + pick(35);
            s.append(v, base);
            // Subtracting from 0u gives the magnitude without signed overflow; for INT_MIN it
            // yields 2147483648.
            m += number(v < 0 ? 0u - (unsigned)v : (unsigned)v, base, v < 0);
            break;
        }
        case 6: {
            // pos reaches up to two past the end, and n runs from -1, meaning the rest, to one
            // more than the length.
            int len = (int)m.size(), pos = pick(len + 3), n = pick(len + 3) - 1;
            s.remove(pos, n);
            // erase throws for a position beyond the end, whereas remove ignores it, so the model
            // is left alone there.
            if (pos < len) m.erase((size_t)pos, n < 0 ? std::string::npos : (size_t)n);
            break;
        }
        case 7: {
            // Here pos stops at the length, because std::string::substr throws beyond it; the
            // positions past the end are covered by the edge test.
            int len = (int)model[j].size(), pos = pick(len + 1), n = pick(len + 3) - 1;
            s = pool[j].substr(pos, n);
            m = model[j].substr((size_t)pos, n < 0 ? std::string::npos : (size_t)n);
            break;
        }
        case 8: s = pool[j] + pool[i]; m = model[j] + m; break;
        case 9: {
            s.trim();
            // These are the six whitespace characters of the C locale. If none but these occur,
            // the model becomes empty.
            size_t first = m.find_first_not_of(" \t\n\v\f\r");
            m = first == std::string::npos ? "" : m.substr(first, m.find_last_not_of(" \t\n\v\f\r") - first + 1);
            break;
        }
        case 10: {
            s = pool[j].toLowerCase(); m = model[j];
            for (char& c : m) if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
            break;
        }
        case 11: s.clear(); m.clear(); break;
        case 12: {
            std::string from = randomText(2), to = randomText(3);
            // An empty search text is skipped because the model's loop below would find it again
            // and again.
            if (from.empty()) break;
            s.replace(from.c_str(), to.c_str());
            // The search runs over C strings, so only the text before the first NUL is rewritten.
            std::string head = headBeforeNul(m), tail = m.substr(head.size());
            // The search resumes behind the inserted text, so a replacement that contains the
            // search text is not replaced again.
            for (size_t at = head.find(from); at != std::string::npos; at = head.find(from, at + to.size())) {
                head.replace(at, from.size(), to);
            }
            m = head + tail;
            break;
        }
        case 13: {
            std::string text = randomText(20); int v = (int)rng();
            s.sprintf("%s|%d", text.c_str(), v);
            m = text + "|" + std::to_string(v);
            break;
        }
        case 14: {
            std::vector<BString> pieces;
            pool[j].split(',', pieces);
            std::vector<BString> back;
            std::string expected;
            // A non-empty string has one piece more than it has commas, so the part after the last
            // comma is added even when it is empty; an empty string has no pieces at all.
            if (!model[j].empty()) {
                size_t start = 0, at;
                std::vector<std::string> modelPieces;
                while ((at = model[j].find(',', start)) != std::string::npos) {
                    modelPieces.push_back(model[j].substr(start, at - start));
                    start = at + 1;
                }
                modelPieces.push_back(model[j].substr(start));
                ASSERT_EQ(modelPieces.size(), pieces.size());
                for (size_t k = 0; k < pieces.size(); k++) ASSERT_EQ(modelPieces[k], bytes(pieces[k]));
            } else {
                ASSERT_TRUE(pieces.empty());
            }
            break;
        }
        case 15: {
            int len = (int)m.size();
            // pick(0) would divide by zero, and there is nothing to take from an empty string.
            if (len == 0) break;
            // from + n stays within the length, so the piece lies wholly in the string's own
            // buffer, which the append may have to replace.
            int from = pick(len), n = pick(len - from + 1);
            s.append(s.c_str() + from, n);
            m += m.substr((size_t)from, (size_t)n);
            break;
        }
        // Moves the string out and assigns it back before appending, which checks that a
        // moved-from string is usable again, also when i equals j.
        case 16: { BString taken = std::move(pool[j]); pool[j] = taken; s.append(taken); m += model[j]; break; }
        case 17: { std::string text = randomText(20); s = text.c_str(); m = text; break; }
        // Doubling is cut off above 4000 bytes by clearing both sides, since repeated self-appends
        // would otherwise grow exponentially.
        case 18: s.append(s); m += m; if (m.size() > 4000) { s.clear(); m.clear(); } break;
        case 19: { std::string b = randomBytes(30); s = fromBytes(b); m = b; break; }
        }
    }

    // All eight strings are checked, not just the one that changed, because a write into a shared
    // record would show up in a different string. The terminator and the spare capacity are
    // checked as well.
    void checkAll() {
        for (int k = 0; k < 8; k++) {
            ASSERT_EQ((int)model[k].size(), pool[k].length()) << "string " << k;
            ASSERT_EQ(model[k], bytes(pool[k])) << "string " << k;
            ASSERT_EQ(0, pool[k].c_str()[pool[k].length()]);
            ASSERT_GT(1 << pool[k].getLevel(), pool[k].length());
        }
        int a = pick(8), b = pick(8);
        ASSERT_EQ(model[a] == model[b], pool[a] == pool[b]);
        // std::string compares its characters as unsigned bytes, so this also checks the order of
        // bytes above 0x7F.
        ASSERT_EQ(model[a] < model[b], pool[a] < pool[b]);
        // Only this direction can be checked: unequal strings may still have the same hash.
        if (model[a] == model[b]) {
            ASSERT_EQ(std::hash<BString>()(pool[a]), std::hash<BString>()(pool[b]));
        }
        char c = randomByte();
        // start runs from -1 to the length. Both ends lie outside the string, and the model treats
        // them as a search from the last character.
        int start = pick((int)model[a].size() + 2) - 1;
        size_t expected = model[a].empty() ? std::string::npos
                          : model[a].rfind(c, start < 0 || start >= (int)model[a].size() ? std::string::npos : (size_t)start);
        ASSERT_EQ(expected == std::string::npos ? -1 : (int)expected, pool[a].lastIndexOf(c, start));
        int index = pick((int)model[a].size() + 2) - 1;
        char expectedChar = index >= 0 && index < (int)model[a].size() ? model[a][(size_t)index] : 0;
        ASSERT_EQ(expectedChar, pool[a].charAt(index));
        ASSERT_EQ(!model[a].empty() && model[a].front() == c, pool[a].startsWith(c));
        ASSERT_EQ(!model[a].empty() && model[a].back() == c, pool[a].endsWith(c));
        std::string needle = randomText(2);
        std::string head = headBeforeNul(model[a]);
        // contains sees only the text before the first NUL. The needle may be empty, and it then
        // matches in any string except an empty one, hence the extra condition.
        ASSERT_EQ(!model[a].empty() && head.find(needle) != std::string::npos, pool[a].contains(needle.c_str()));
    }
};

TEST_F(BStringDifferential, MatchesStdStringOverRandomOperations) {
    for (int n = 0; n < 20000; n++) {
        step();
        // A fatal assertion leaves only the function it is in, so the loop has to ask for it and
        // stop before later steps pile up follow-on errors.
        if (HasFatalFailure()) return;
        checkAll();
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after step " << n;
            return;
        }
    }
}

// Copies of one string made, read and destroyed on several threads at once; only the reference
// count is shared, and every writer must get a record of its own.
TEST(BStringThreads, CopiesAndDestructionAcrossThreads) {
    BString shared = BString::copy("a string shared by every thread");
    // Its length is not requested before the threads start, so they may be the first to measure
    // the literal, several at a time.
    BString literal("a wrapped literal", true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop goes on changing it; the strings are captured by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; i++) {
                BString copy = shared;
                BString another(copy);
                if (copy.length() != 31 || literal.length() != 17) {
                    ADD_FAILURE() << "length changed";
                    return;
                }
                // Each thread adds its own digit. The shared text has 31 characters, so the digit
                // must appear at index 31, and another thread's digit there would mean that two
                // writers used one record.
                another.append((char)('0' + t));
                BString lit = literal;
                lit += "x";
                if (another.charAt(31) != '0' + t || lit.length() != 18) {
                    ADD_FAILURE() << "copy-on-write broke";
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before the shared strings are compared, since only then do
        // the checks see the final state.
        thread.join();
    }
    EXPECT_EQ("a string shared by every thread", bytes(shared));
    EXPECT_EQ("a wrapped literal", bytes(literal));
}

} // namespace
