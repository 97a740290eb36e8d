/*
 * Table-driven checks of XpPathUtil with '/' as the only separator. The tests cover splitting a
 * path into directory, name and extension, joining paths and trimming separators, finding roots
 * (including paths that begin with two backslashes), name validity, comparison, path relationship
 * codes and the display conversions. Each case compares through text(), so a failure prints the
 * input path next to the string it produced.
 */
#include "xp/XpPathUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "xp/XpCommonLib.h"

namespace {

using Path = XpStringT<char>;

// The string is copied out of GetBuffer so that EXPECT_EQ compares contents rather than pointers
// and prints them readably on failure.
std::string text(const Path& p) {
    return std::string(p.GetBuffer());
}

TEST(XpPathUtilTest, SplitsIntoDirectoryNameAndExtension) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
        const char* fullName;
    };
    // A single trailing separator makes the last directory the name ("/home/u/dir/" gives
    // "/home/u/" and "dir"). The extension starts at the last dot of the last component only, so
    // "dir.d/file" has none. A leading dot belongs to the extension: ".profile" has an empty name.
    const Case cases[] = {
        {"/home/u/pic.jpg", "/home/u/", "pic", ".jpg", "pic.jpg"},
        {"/home/u/dir/", "/home/u/", "dir", "", "dir"},
        {"dir.d/file", "dir.d/", "file", "", "file"},
        {"x/archive.tar.gz", "x/", "archive.tar", ".gz", "archive.tar.gz"},
        {".profile", "", "", ".profile", ".profile"},
        {"/", "/", "", "", ""},
        {"", "", "", "", ""},
        {"name", "", "name", "", "name"},
        {"a/b/", "a/", "b", "", "b"},
        {"/top", "/", "top", "", "top"},
        {"a.b/", "", "a", ".b", "a.b"},
        {"dir/.hidden", "dir/", "", ".hidden", ".hidden"},
        {"a//", "a/", "", "", "a"},
    };
    for (const Case& c : cases) {
        // Every output starts as "?", so an expected empty result proves that SplitPath writes
        // each non-null output and does not leave it untouched.
        Path dir("?"), name("?"), ext("?");
        XpPathUtil::SplitPath(Path(c.path), &dir, &name, &ext);
        EXPECT_EQ(text(dir), c.dir) << c.path;
        EXPECT_EQ(text(name), c.name) << c.path;
        EXPECT_EQ(text(ext), c.ext) << c.path;
        EXPECT_EQ(text(XpPathUtil::GetFileDir(Path(c.path))), c.dir) << c.path;
        EXPECT_EQ(text(XpPathUtil::GetFileName(Path(c.path))), c.name) << c.path;
        EXPECT_EQ(text(XpPathUtil::GetFileFullName(Path(c.path))), c.fullName) << c.path;
    }
    // Passing null for all three outputs must not crash; nothing else is checked.
    XpPathUtil::SplitPath(Path("/a/b.c"), nullptr, nullptr, nullptr);  // null outputs skipped
}

TEST(XpPathUtilTest, ExtensionsComeFromTheLastComponent) {
    // A trailing dot is kept as the extension ("a/b." gives "."), and dots in earlier components
    // are ignored ("a.b/c.d" gives ".d").
    const std::pair<const char*, const char*> cases[] = {
        {"dir.d/file", ""},
        {"x/archive.tar.gz", ".gz"},
        {".profile", ".profile"},
        {"a/b.", "."},
        {"", ""},
        {"/", ""},
        {"noext", ""},
        {"a.b/c.d", ".d"},
    };
    for (const auto& [path, ext] : cases) {
        EXPECT_EQ(text(XpPathUtil::GetFileExt(Path(path))), ext) << path;
    }
}

TEST(XpPathUtilTest, SplitsDirectoryAndFileName) {
    const struct {
        const char* path;
        const char* dir;
        const char* fname;
    } cases[] = {
        {"/home/u/pic.jpg", "/home/u/", "pic.jpg"},
        {"/home/u/dir/", "/home/u/", "dir"},
        {"file", "", "file"},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        Path dir, fname;
        // SplitDirFname follows the same trailing-separator rule as SplitPath, and "/" leaves an
        // empty file name.
        XpPathUtil::SplitDirFname(Path(c.path), &dir, &fname);
        EXPECT_EQ(text(dir), c.dir) << c.path;
        EXPECT_EQ(text(fname), c.fname) << c.path;
    }
}

TEST(XpPathUtilTest, JoinsAndTrimsSeparators) {
    // Concatenate puts exactly one '/' at the join by dropping at most one separator from each
    // side: "a/" + "/b" gives "a/b", but "a" + "//b" keeps "a//b". An empty first part yields the
    // second part without its leading '/', and an empty second part leaves "a/".
    const struct {
        const char* first;
        const char* second;
        const char* joined;
    } joins[] = {
        {"a", "b", "a/b"}, {"a/", "/b", "a/b"}, {"", "b", "b"},   {"a", "//b", "a//b"},
        {"a", "", "a/"},   {"", "", ""},        {"/", "b", "/b"}, {"", "/b", "b"},
    };
    for (const auto& c : joins) {
        EXPECT_EQ(text(XpPathUtil::Concatenate(Path(c.first), Path(c.second))), c.joined)
            << c.first << " + " << c.second;
    }

    // At most one trailing '/' is removed, so "a//" becomes "a/" and "/" becomes empty.
    const std::pair<const char*, const char*> cuts[] = {
        {"/", ""}, {"a/", "a"}, {"a//", "a/"}, {"a", "a"}, {"", ""}};
    for (const auto& [path, cut] : cuts) {
        Path p(path);
        XpPathUtil::CutTailPathDelimiter(p);
        EXPECT_EQ(text(p), cut) << path;
    }
    // A '/' is added only when the path does not already end with one; an empty path becomes "/".
    const std::pair<const char*, const char*> appends[] = {
        {"", "/"}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}};
    for (const auto& [path, appended] : appends) {
        Path p(path);
        XpPathUtil::AppendTailPathDelimiter(p);
        EXPECT_EQ(text(p), appended) << path;
    }

    // Only leading whitespace is trimmed, so the trailing space survives. Bytes above 0x7F pass
    // through unchanged, and nullptr yields an empty string.
    EXPECT_EQ(text(XpPathUtil::TrimStringForFileName(" \t\n name ")), "name ");
    EXPECT_EQ(text(XpPathUtil::TrimStringForFileName("   ")), "");
    EXPECT_EQ(text(XpPathUtil::TrimStringForFileName("\xe9t\xe9")), "\xe9t\xe9");
    EXPECT_EQ(text(XpPathUtil::TrimStringForFileName(nullptr)), "");
}

TEST(XpPathUtilTest, RootsOfEveryKindOfPath) {
    // An absolute path gives "/", a drive gives "C:/", and a relative path with a separator gives
    // its first component with the slash. For the two-backslash form the root is server plus share
    // with no trailing '/'. Malformed forms come back whole, and the bare prefix gives "".
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin", "/"},
        {"/", "/"},
        {"C:/dir/x", "C:/"},
        {"dir", ""},
        {"./x", ""},
        {"", ""},
        {"rel/a/b", "rel/"},
        {"\\\\srv/share/x", "\\\\srv/share"},
        {"\\\\srv/share", "\\\\srv/share"},
        {"\\\\srv", "\\\\srv"},
        {"\\\\/x", "\\\\/x"},
        {"\\\\srv//x", "\\\\srv//x"},
        {"\\\\", ""},
    };
    for (const auto& [path, root] : cases) {
        EXPECT_EQ(text(XpPathUtil::GetRootPath(Path(path))), root) << path;
    }
}

TEST(XpPathUtilTest, ValidityComparisonAndRelationship) {
    // IsValid judges a single name: '/' is the only invalid character, and an empty name passes.
    EXPECT_FALSE(XpPathUtil::IsValid(Path("x/y")));
    EXPECT_TRUE(XpPathUtil::IsValid(Path("x.y")));
    EXPECT_TRUE(XpPathUtil::IsValid(Path("")));
    EXPECT_EQ(text(XpPathUtil::InvalidChars()), "/");
    EXPECT_EQ(text(XpPathUtil::InvalidCharsForDisplay()), ":");

    EXPECT_EQ(XpPathUtil::CompareLogical(Path("a"), Path("a")), 0);
    // The comparison is case-sensitive, and "A" sorts before "a".
    EXPECT_LT(XpPathUtil::CompareLogical(Path("A"), Path("a")), 0);

    // 2 means the same path, ignoring case and a trailing '/'; 1 means a is an ancestor of b; 0
    // means a lies inside b; 3 means unrelated. "/ab" against "/a" gives 3, so matching stops at
    // component boundaries.
    const struct {
        const char* a;
        const char* b;
        int32_t relation;
    } cases[] = {
        {"/A/b", "/a/B/", 2}, {"/a", "/a/b", 1}, {"/a/b", "/a", 0},
        {"/ab", "/a", 3},     {"/a", "/ab", 3},  {"/x", "/y", 3},
        {"", "", 2},          {"", "/a", 1},     {"/", "/a", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XpPathUtil::CheckPathRelationship(Path(c.a), Path(c.b)), c.relation)
            << c.a << " vs " << c.b;
    }
}

TEST(XpPathUtilTest, DisplayFormsAreTheSystemForms) {
    // The system and display forms are identical here. GetFileFullNameForDisplay returns the text
    // after the last ':' ("na:me" gives "me"), the whole path when there is no ':', and "" when
    // the path ends in ':'.
    const Path path("/dir/na:me");
    EXPECT_EQ(text(XpPathUtil::ConvertSystemPathToDisplayPath(path)), "/dir/na:me");
    EXPECT_EQ(text(XpPathUtil::ConvertDisplayPathToSystemPath(path)), "/dir/na:me");
    EXPECT_EQ(text(XpPathUtil::ConvertSystemNameToDisplayName(Path("n"))), "n");
    EXPECT_EQ(text(XpPathUtil::ConvertDisplayNameToSystemName(Path("n"))), "n");
    EXPECT_EQ(text(XpPathUtil::GetFileFullNameForDisplay(path)), "me");
    EXPECT_EQ(text(XpPathUtil::GetFileFullNameForDisplay(Path("/a/b"))), "/a/b");
    EXPECT_EQ(text(XpPathUtil::GetFileFullNameForDisplay(Path(""))), "");
    EXPECT_EQ(text(XpPathUtil::GetFileFullNameForDisplay(Path("x:"))), "");
}

TEST(XpPathUtilTest, LibraryInitialisationNeedsNothing) {
    // Calling the initialisation twice is allowed and changes no later result.
    XpCommonLibInit();
    XpCommonLibInit();
    EXPECT_EQ(text(XpPathUtil::Concatenate(Path("a"), Path("b"))), "a/b");
}

}  // namespace
