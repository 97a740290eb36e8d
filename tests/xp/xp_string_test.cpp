/*
 * Exercises the reference-counted string type through its public methods and, via the layout
 * helpers, through its buffer's fields: sharing and the copy made before a change, the per-thread
 * empty buffer, capacity rounding and shrinking, the 32-bit size limit, appends from the string's
 * own text, substring and search bounds, replace, comparisons, printf-style formatting and
 * locale-based narrow/wide conversion. Many checks read m_refCount, m_capacity and buffer identity
 * directly, so they depend on the string being exactly the two pointers that LayoutOf copies out.
 * The two fixture tests run under a UTF-8 locale and restore the previous locale afterwards.
 */
#include "xp/XpString.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

#include "tests/xp/xp_string_layout.h"

namespace {

using Str = XpStringT<char>;
using WStr = XpStringT<wchar_t>;

// A fresh string owns a private buffer: one reference, a text pointer aimed at the buffer's own
// characters, length 3 and a terminator written after the last character.
TEST(XpStringTest, LayoutIsTwoPointersAndNewBufferStartsPrivate) {
    static_assert(sizeof(Str) == 2 * sizeof(void*));
    Str s("abc");
    EXPECT_EQ(TextPointerOf(s), BufferOf(s)->m_data);
    EXPECT_EQ(BufferOf(s)->m_length, 3);
    EXPECT_EQ(BufferOf(s)->m_refCount, 1);
    EXPECT_EQ(BufferOf(s)->m_data[3], '\0');
}

TEST(XpStringTest, CopiesShareUntilTheFirstChange) {
    Str a("shared text");
    Str b(a);
    Str c;
    c = a;
    // a, b (by copy construction) and c (by assignment) all point at one buffer, so its count is
    // 3.
    EXPECT_EQ(BufferOf(a), BufferOf(b));
    EXPECT_EQ(BufferOf(a), BufferOf(c));
    EXPECT_EQ(BufferOf(a)->m_refCount, 3);

    b.Append("!");  // private copy first
    EXPECT_NE(BufferOf(a), BufferOf(b));
    EXPECT_STREQ(a, "shared text");
    EXPECT_STREQ(b, "shared text!");
    // The count on a's buffer drops from 3 to 2 because b let go of it for its private copy,
    // leaving a and c.
    EXPECT_EQ(BufferOf(a)->m_refCount, 2);

    // Raw writes reach the shared characters.
    c.GetBuffer()[0] = 'S';
    EXPECT_STREQ(a, "Shared text");
    // operator[] and At also write without unsharing, as GetBuffer does above, so a write through
    // a shows in c.
    c[1] = 'H';
    a.At(2) = 'A';
    EXPECT_STREQ(c, "SHAred text");

    // Assigning a string that already shares the buffer changes nothing.
    c = a;
    // Assigning from a string on the same buffer, and self-assignment, must leave the count at 2,
    // neither adding a reference nor dropping the last one.
    EXPECT_EQ(BufferOf(a)->m_refCount, 2);
    c = c;
    EXPECT_EQ(BufferOf(a)->m_refCount, 2);
}

TEST(XpStringTest, DefaultStringsOfOneThreadShareOneBuffer) {
    Str a;
    Str b;
    EXPECT_EQ(BufferOf(a), BufferOf(b));
    EXPECT_TRUE(a.IsEmpty());
    // The check uses >= because other strings on this thread may also hold the shared empty
    // buffer.
    EXPECT_GE(BufferOf(a)->m_refCount, 3);  // a, b and the thread's own entry
    // Appending moves a to a buffer of its own; b stays on the shared empty buffer, and a newly
    // made default string joins b there.
    a.Append("x");
    EXPECT_NE(BufferOf(a), BufferOf(b));
    EXPECT_TRUE(b.IsEmpty());
    Str c;
    EXPECT_EQ(BufferOf(b), BufferOf(c));
}

// A null pointer is taken as empty text: "abc" compares greater than it, Find gives -1 for it, and
// a null or empty search text makes Replace do nothing and return 0.
TEST(XpStringTest, NullTextActsAsEmpty) {
    const char* none = nullptr;
    Str constructed(none);
    EXPECT_TRUE(constructed.IsEmpty());
    Str assigned("abc");
    assigned.Assign(none);
    EXPECT_EQ(assigned.Length(), 0);
    EXPECT_STREQ(assigned, "");
    Str appended("abc");
    appended.Append(none);
    appended += none;
    EXPECT_STREQ(appended, "abc");
    EXPECT_GT(appended.Compare(none), 0);
    EXPECT_EQ(appended.Find(none), -1);
    EXPECT_EQ(appended.Replace(none, "x"), 0u);
    EXPECT_EQ(appended.Replace("", "x"), 0u);
    EXPECT_STREQ(appended, "abc");
}

// Capacity is the text length plus one for the terminator, rounded up to a multiple of 64: length
// 63 needs 64 slots, length 64 needs 65 and gets 128. On assignment the buffer is replaced by a
// smaller one when the wanted capacity is below half the current one: 1000 characters round to
// 1024, 3 characters want 64, which is under 512, so it shrinks.
TEST(XpStringTest, CapacityGrowsBy64AndShrinksOnlyFromLargeBuffers) {
    struct Case {
        int before;  // text length that sets the starting capacity
        int after;   // text length assigned next
        int32_t capacity;
    };
    const Case cases[] = {
        {0, 0, 64},      {3, 3, 64}, {0, 63, 64}, {0, 64, 128}, {1000, 3, 64},  // 1024 -> 64
        {64, 1, 128},                                                           // 128 stays
        {130, 0, 64},                                                           // 192 -> 64
        {130, 40, 64},                                                          // 192 -> 64
        {200, 100, 256},  // 128 is not below half of 256
        {200, 60, 64},    // 64 < 128 and 256 > 128
    };
    for (const Case& c : cases) {
        Str s(std::string(c.before, 'x').c_str());
        s.Assign(std::string(c.after, 'y').c_str());
        EXPECT_EQ(BufferOf(s)->m_capacity, c.capacity) << c.before << " -> " << c.after;
        EXPECT_EQ(s.Length(), c.after);
    }
    // Appends grow by the same rule.
    Str s("abc");
    // 3 + 61 = 64 characters need 65 slots, so the 64-slot block grows to 128.
    s.Append(std::string(61, 'd').c_str());
    EXPECT_EQ(BufferOf(s)->m_capacity, 128);
    EXPECT_EQ(s.Length(), 64);
}

TEST(XpStringTest, SizeArithmeticRefusesWhatDoesNotFit) {
    struct Case {
        int64_t length;
        int32_t capacity;
    };
    // WantedCapacity takes a 64-bit length and returns -1 when the length is negative or the
    // rounded capacity would pass INT32_MAX: INT32_MAX - 127 plus the terminator rounds up to
    // INT32_MAX - 63 (2^31 - 64), while INT32_MAX - 63 plus one rounds to 2^31, which does not
    // fit.
    const Case cases[] = {
        {0, 64},
        {63, 64},
        {64, 128},
        {INT32_MAX - 127, INT32_MAX - 63},  // the largest text that still fits
        {INT32_MAX - 63, -1},
        {INT32_MAX, -1},
        {int64_t{INT32_MAX} + 1, -1},  // two halves that add up past the limit
        {int64_t{INT32_MAX} * 2, -1},
        {-1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_XpStringFunctions<char>::WantedCapacity(c.length), c.capacity) << c.length;
        EXPECT_EQ(_XpStringFunctions<wchar_t>::WantedCapacity(c.length), c.capacity) << c.length;
    }
    size_t bytes = 0;
    // CapacityBytes multiplies a capacity by the character size and reports failure for a zero or
    // negative capacity.
    ASSERT_TRUE(_XpStringFunctions<wchar_t>::CapacityBytes(INT32_MAX - 63, &bytes));
    EXPECT_EQ(bytes, (size_t{INT32_MAX} - 63) * sizeof(wchar_t));
    EXPECT_FALSE(_XpStringFunctions<wchar_t>::CapacityBytes(0, &bytes));
    EXPECT_FALSE(_XpStringFunctions<wchar_t>::CapacityBytes(-64, &bytes));

    // A replacement whose result would pass the 32-bit limit changes nothing.
    const std::string text(1 << 16, 'a');
    // 65536 occurrences each replaced by 65536 characters would give 2^32 characters, so Replace
    // returns 0 and the text stays as it was.
    const std::string replacement(1 << 16, 'b');
    Str s(text.c_str());
    EXPECT_EQ(s.Replace("a", replacement.c_str()), 0u);
    EXPECT_EQ(s.Length(), 1 << 16);
    EXPECT_EQ(s.Find('b'), -1);
}

// The source of Append or Assign may point into the string's own characters; each case checks the
// exact result, also where the operation needs a new block or a private copy.
TEST(XpStringTest, AppendingItsOwnTextDoubles) {
    Str s("abc");
    s.Append(s.GetBuffer());
    EXPECT_STREQ(s, "abcabc");
    Str big(std::string(40, 'q').c_str());  // 80 characters need a new block
    big.Append(big);
    EXPECT_EQ(big.Length(), 80);
    // 40 doubled is 80 characters; 81 slots round up to 128.
    EXPECT_EQ(BufferOf(big)->m_capacity, 128);
    EXPECT_EQ(std::string(big), std::string(80, 'q'));
    // A part of its own text, also while shared.
    Str part("hello world");
    Str other(part);
    // part shares its buffer with other, so the append makes a private copy, and other keeps the
    // old text.
    part.Append(part.GetBuffer() + 6);
    EXPECT_STREQ(part, "hello worldworld");
    EXPECT_STREQ(other, "hello world");
    // Assigning a part of its own text.
    Str tail("0123456789");
    tail.Assign(tail.GetBuffer() + 4);
    EXPECT_STREQ(tail, "456789");
    Str shrink(std::string(300, 'z').append("end").c_str());
    shrink.Assign(shrink.GetBuffer() + 300);
    EXPECT_STREQ(shrink, "end");
    // 303 characters take 320 slots; the 3-character tail wants 64, below half of 320, so the
    // buffer shrinks to 64.
    EXPECT_EQ(BufferOf(shrink)->m_capacity, 64);
}

// Left, Right and Mid clamp into the text: a negative count gives empty text, a count past the end
// stops at the end, and Mid with a negative start begins at 0 but keeps its count, so Mid(-3, 2)
// is "ab". A piece equal to the whole text shares the source buffer; every shorter piece here does
// not.
TEST(XpStringTest, PiecesAtTheEdges) {
    const Str abcd("abcd");
    struct Case {
        const char* what;
        Str piece;
        const char* expected;
        bool sharesSource;
    };
    const Case cases[] = {
        {"Left -1", abcd.Left(-1), "", false},      {"Left 0", abcd.Left(0), "", false},
        {"Left 1", abcd.Left(1), "a", false},       {"Left 4", abcd.Left(4), "abcd", true},
        {"Left 9", abcd.Left(9), "abcd", true},     {"Right -1", abcd.Right(-1), "", false},
        {"Right 1", abcd.Right(1), "d", false},     {"Right 3", abcd.Right(3), "bcd", false},
        {"Right 4", abcd.Right(4), "abcd", true},   {"Mid 1,2", abcd.Mid(1, 2), "bc", false},
        {"Mid -3,2", abcd.Mid(-3, 2), "ab", false}, {"Mid 0,4", abcd.Mid(0, 4), "abcd", true},
        {"Mid 3,9", abcd.Mid(3, 9), "d", false},    {"Mid 4,1", abcd.Mid(4, 1), "", false},
        {"Mid 9,1", abcd.Mid(9, 1), "", false},     {"Mid 1,-1", abcd.Mid(1, -1), "", false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.piece, c.expected) << c.what;
        EXPECT_EQ(BufferOf(c.piece) == BufferOf(abcd), c.sharesSource) << c.what;
    }
    // Pieces of an empty string are empty whatever the count.
    const Str empty("");
    EXPECT_STREQ(empty.Left(1), "");
    EXPECT_STREQ(empty.Right(0), "");
    EXPECT_STREQ(empty.Mid(0, 1), "");
    EXPECT_STREQ(abcd, "abcd");
}

// A start below 0 searches from 0, a start past the end finds nothing, and the terminator is a
// findable character at index Length(). An empty search text matches at the start position, even
// at the end (6).
TEST(XpStringTest, SearchAtTheEdges) {
    const Str s("abcabc");
    struct Case {
        const char* what;
        int32_t found;
        int32_t expected;
    };
    const Case cases[] = {
        {"c from 0", s.Find('c', 0), 2},
        {"c from 3", s.Find('c', 3), 5},
        {"c from 6", s.Find('c', 6), -1},
        {"c from -2", s.Find('c', -2), 2},
        {"c from 99", s.Find('c', 99), -1},
        {"z", s.Find('z'), -1},
        {"NUL", s.Find('\0'), 6},
        {"last a", s.ReverseFind('a'), 3},
        {"last z", s.ReverseFind('z'), -1},
        {"last NUL", s.ReverseFind('\0'), 6},
        {"text ca", s.Find("ca", 0), 2},
        {"text ca from 3", s.Find("ca", 3), -1},
        {"text abc from 1", s.Find("abc", 1), 3},
        {"whole text", s.Find("abcabc"), 0},
        {"longer text", s.Find("abcabca"), -1},
        {"empty text", s.Find(""), 0},
        {"empty text from 6", s.Find("", 6), 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.found, c.expected) << c.what;
    }
    EXPECT_EQ(Str("").Find('a'), -1);
    // Even in an empty string the terminator is found, at index 0.
    EXPECT_EQ(Str("").Find('\0'), 0);
}

// Matches are taken left to right without overlap: in "aaa" the search "aa" matches once and the
// last "a" stays, giving "ba". A null replacement removes matches like an empty one, and inserted
// text is not searched again, so "aaaa" with "a" to "aaa" becomes twelve a's with a count of 4.
TEST(XpStringTest, ReplaceCountsEveryNonOverlappingOccurrence) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* expected;
        uint32_t count;
    };
    const Case cases[] = {
        {"aXa", "a", "bb", "bbXbb", 2}, {"abab", "ab", "", "", 2},
        {"abab", "ab", nullptr, "", 2}, {"xyz", "a", "b", "xyz", 0},
        {"aaa", "aa", "b", "ba", 1},    {"aaaa", "a", "aaa", "aaaaaaaaaaaa", 4},
        {"", "a", "b", "", 0},          {"a", "a", "", "", 1},
        {"abc", "abc", "x", "x", 1},
    };
    for (const Case& c : cases) {
        Str s(c.text);
        // before shares s's buffer, so Replace has to leave that buffer untouched and write to a
        // private copy.
        Str before(s);
        EXPECT_EQ(s.Replace(c.search, c.replacement), c.count) << c.text;
        EXPECT_STREQ(s, c.expected) << c.text;
        EXPECT_STREQ(before, c.text) << "a sharing copy keeps its text";
    }
}

// Each operator is tried with the string on the left, on the right and on both sides;
// CompareNoCase ignores case for both narrow and wide text while Compare does not.
TEST(XpStringTest, ComparisonOperatorsInEveryForm) {
    const Str abc("abc");
    const Str abd("abd");
    EXPECT_TRUE(abc == Str("abc"));
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE("abc" == abc);
    EXPECT_TRUE(abc != abd);
    EXPECT_TRUE(abc != "ABC");
    EXPECT_TRUE("abd" != abc);
    EXPECT_TRUE(abc < abd);
    EXPECT_TRUE(abc < "abd");
    EXPECT_TRUE("abb" < abc);
    EXPECT_TRUE(abc <= abc);
    EXPECT_TRUE(abc <= "abc");
    EXPECT_TRUE("abc" <= abd);
    EXPECT_TRUE(abd > abc);
    EXPECT_TRUE(abd > "abc");
    EXPECT_TRUE("abe" > abd);
    EXPECT_TRUE(abd >= abc);
    EXPECT_TRUE(abd >= "abd");
    EXPECT_TRUE("abd" >= abc);
    EXPECT_FALSE(abc > abd);
    EXPECT_FALSE("abd" < abc);
    EXPECT_LT(abc.Compare("abd"), 0);
    EXPECT_EQ(abc.CompareNoCase("ABC"), 0);
    EXPECT_GT(abd.CompareNoCase("ABC"), 0);
    EXPECT_EQ(WStr(L"ABC").CompareNoCase(L"abc"), 0);
    EXPECT_NE(WStr(L"ABC").Compare(L"abc"), 0);
    EXPECT_TRUE(WStr(L"a") < L"b");
    EXPECT_STREQ(Str("ab") + Str("cd"), "abcd");
    EXPECT_STREQ(Str("ab") + "cd", "abcd");
    EXPECT_STREQ("ab" + Str("cd"), "abcd");
    EXPECT_STREQ(WStr(L"ab") + L"cd", L"abcd");
}

std::string repeat(char c, int n) {
    return std::string(n, c);
}

TEST(XpStringTest, FormatUsesLargerBuffersForLongResults) {
    // The lengths sit on both sides of 256, 512 and 1536 and reach 100000; each result must be
    // exact, with Format replacing "old" and AppendFormat keeping its prefix.
    for (int length : {0, 1, 255, 256, 511, 512, 600, 1535, 100000}) {
        Str s("old");
        s.Format("%s", repeat('f', length).c_str());
        EXPECT_EQ(s.Length(), length);
        EXPECT_EQ(std::string(s), repeat('f', length));

        Str appended("head:");
        appended.AppendFormat("%s", repeat('f', length).c_str());
        EXPECT_EQ(std::string(appended), "head:" + repeat('f', length)) << length;
    }
    Str s;
    // %05.1f rounds 3.14159 to one decimal, 3.1, and pads it with zeros to width 5, giving 003.1.
    s.Format("%d-%s-%05.1f", 42, "x", 3.14159);
    EXPECT_STREQ(s, "42-x-003.1");
    s.AppendFormat("%s%c", "|", 'z');
    EXPECT_STREQ(s, "42-x-003.1|z");
    // Arguments are read again from the start for each buffer.
    s.Format("%s|%d|%s", repeat('a', 300).c_str(), 7, repeat('b', 700).c_str());
    EXPECT_EQ(std::string(s), repeat('a', 300) + "|7|" + repeat('b', 700));
}

// vswprintf returns the same negative result when the output does not fit as on a real error, so
// these lengths check that a result that only needed more room still arrives whole, trailing
// number included.
TEST(XpStringTest, WideFormatRetriesWhileOnlyRoomIsLacking) {
    for (int length : {255, 256, 600, 1500, 20000}) {
        WStr s(L"old");
        s.Format(L"%ls", std::wstring(length, L'w').c_str());
        EXPECT_EQ(s.Length(), length);
        EXPECT_EQ(std::wstring(s), std::wstring(length, L'w'));
        WStr appended(L">");
        appended.AppendFormat(L"%ls%d", std::wstring(length, L'w').c_str(), 5);
        EXPECT_EQ(std::wstring(appended), L">" + std::wstring(length, L'w') + L"5");
    }
}

// Sets a UTF-8 locale for the test's duration.
class Utf8Locale : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name setlocale returns may be overwritten by its next call, so it is copied into
        // saved_ before switching; setup fails if the C.UTF-8 locale is not available.
        saved_ = setlocale(LC_ALL, nullptr);
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    }
    // Restores the locale that was active before, so later tests run under it again.
    void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }

  private:
    std::string saved_;
};

// A failed Format or AppendFormat leaves the earlier text as it was, in both directions of
// conversion.
TEST_F(Utf8Locale, FormatStopsOnEncodingErrors) {
    // A lone surrogate has no multibyte form; the narrow formatter reports an encoding error.
    Str narrow("kept");
    narrow.Format("%ls", L"ok\xd800");
    EXPECT_STREQ(narrow, "kept");
    narrow.AppendFormat("%ls", L"\xd800");
    EXPECT_STREQ(narrow, "kept");
    // Bytes that are not UTF-8: the wide formatter fails with EILSEQ, which more room won't cure.
    WStr wide(L"kept");
    wide.Format(L"%s", "\xff\xfe");
    EXPECT_STREQ(wide, L"kept");
    // The invalid byte follows 1000 valid characters; AppendFormat must still give up and keep
    // "kept".
    const std::string longInvalid = repeat('a', 1000) + "\xff";
    wide.AppendFormat(L"%s", longInvalid.c_str());
    EXPECT_STREQ(wide, L"kept");
}

TEST_F(Utf8Locale, NarrowAndWideConversionsUseTheLocale) {
    const char* utf8 =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7";
    // Converting to wide and back must give the same bytes again; GetString on the wide string
    // also yields the narrow form.
    const Str narrow(utf8);
    const WStr wide = narrow.GetUnicodeString();
    EXPECT_EQ(std::wstring(wide), std::wstring(L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F4F7"));
    const Str back = wide.GetAnsiString();
    EXPECT_STREQ(back, utf8);
    EXPECT_STREQ(wide.GetString(), utf8);
    // Same-type conversions share the buffer.
    EXPECT_EQ(BufferOf(narrow.GetString()), BufferOf(narrow));
    EXPECT_EQ(BufferOf(narrow.GetAnsiString()), BufferOf(narrow));
    EXPECT_EQ(BufferOf(wide.GetUnicodeString()), BufferOf(wide));
    // Four bytes per character is the most UTF-8 needs.
    const WStr astral(std::wstring(100, L'\U0001F4F7').c_str());
    EXPECT_EQ(astral.GetAnsiString().Length(), 400);
    // Text that does not convert gives a terminated, empty result.
    EXPECT_STREQ(Str("ok\xff").GetUnicodeString(), L"");
    EXPECT_STREQ(WStr(L"ok\xd800").GetAnsiString(), "");
    EXPECT_STREQ(Str("").GetUnicodeString(), L"");
}

// An index outside 0..Length() changes no character of the text, and the const At reads '\0' for
// it; index Length() itself reaches the terminator.
TEST(XpStringTest, OutOfRangeIndexDoesNotReachTheBuffer) {
    Str s("ab");
    s[5] = 'x';
    s.At(-1) = 'y';
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(s[2], '\0');  // the terminator is in range
    const Str& view = s;
    EXPECT_EQ(view[1], 'b');
    EXPECT_EQ(view.At(99), '\0');
}

}  // namespace
