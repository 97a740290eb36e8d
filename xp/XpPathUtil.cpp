/*
 * Handles paths as strings with "/" as the only separator, without touching the file system. Most
 * splitting goes through SplitPath or SplitDirFname, which first drop one trailing separator so
 * that "/d/x/" splits like "/d/x". GetFileName and GetFileDir each return one output of SplitPath.
 * The display conversions return their input unchanged.
 */
#include "xp/XpPathUtil.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

using Path = XpStringT<char>;

constexpr char kSeparator = '/';
constexpr char kSeparatorText[] = "/";
constexpr char kUncPrefix[] = "\\\\";

bool endsWithSeparator(const Path& path) {
    return path.Length() > 0 && path[path.Length() - 1] == kSeparator;
}

// The path without its trailing "/", unless the path is that "/" alone.
Path withoutTrailingSeparator(const Path& path) {
    return path.Length() > 1 && endsWithSeparator(path) ? path.Left(path.Length() - 1) : path;
}

}  // namespace

Path XpPathUtil::InvalidChars() {
    return Path(cInvalidChars);
}

Path XpPathUtil::InvalidCharsForDisplay() {
    return Path(":");
}

Path XpPathUtil::GetFileExt(const Path& path) {
    // The search starts after the last "/", so a dot in a directory name is ignored. The result
    // keeps its dot: a/b.tar.gz gives .gz, and a/b gives an empty string.
    const Path name = path.Mid(path.ReverseFind(kSeparator) + 1, path.Length());
    const int32_t dot = name.ReverseFind('.');
    return dot < 0 ? Path("") : name.Mid(dot, name.Length());
}

Path XpPathUtil::GetFileFullName(const Path& path) {
    Path rest = path;
    // Every trailing separator is stripped, not just one: /a/b// gives b, and / gives an empty
    // name.
    while (endsWithSeparator(rest)) {
        rest = rest.Left(rest.Length() - 1);
    }
    return rest.Mid(rest.ReverseFind(kSeparator) + 1, rest.Length());
}

void XpPathUtil::SplitPath(const Path& path, Path* dir, Path* name, Path* ext) {
    const Path p = withoutTrailingSeparator(path);
    const int32_t slash = p.ReverseFind(kSeparator);
    const int32_t start = slash + 1;
    int32_t dot = p.ReverseFind('.');
    // For example, /d/x.tar.gz gives dir /d/, name x.tar and ext .gz. /d.e/f gives an empty ext,
    // because the dot lies before the last slash.
    if (dot < slash) {
        dot = -1;  // a dot in the directory part is no extension
    }
    if (dir != nullptr) {
        *dir = slash < 0 ? Path("") : p.Left(start);
    }
    if (name != nullptr) {
        *name = dot < 0 ? p.Mid(start, p.Length()) : p.Mid(start, dot - start);
    }
    if (ext != nullptr) {
        *ext = dot < 0 ? Path("") : p.Mid(dot, p.Length());
    }
}

Path XpPathUtil::GetFileName(const Path& path) {
    Path name;
    SplitPath(path, nullptr, &name, nullptr);
    return name;
}

Path XpPathUtil::GetFileDir(const Path& path) {
    Path dir;
    SplitPath(path, &dir, nullptr, nullptr);
    return dir;
}

void XpPathUtil::SplitDirFname(const Path& path, Path* dir, Path* fname) {
    const Path p = withoutTrailingSeparator(path);
    const int32_t slash = p.ReverseFind(kSeparator);
    if (dir != nullptr) {
        *dir = slash < 0 ? Path("") : p.Left(slash + 1);
    }
    if (fname != nullptr) {
        *fname = p.Mid(slash + 1, p.Length());
    }
}

Path XpPathUtil::Concatenate(const Path& first, const Path& second) {
    Path joined = first;
    // Exactly one separator is placed at the join, and one leading separator of second is dropped.
    // So a + /b and a/ + b both give a/b, and an empty first with /b gives b.
    if (!first.IsEmpty() && !endsWithSeparator(first)) {
        joined.Append(kSeparatorText);
    }
    const char* tail = second.GetBuffer();
    if (tail[0] == kSeparator) {
        ++tail;
    }
    joined.Append(tail);
    return joined;
}

void XpPathUtil::CutTailPathDelimiter(Path& path) {
    if (endsWithSeparator(path)) {
        path = path.Left(path.Length() - 1);
    }
}

void XpPathUtil::AppendTailPathDelimiter(Path& path) {
    if (!endsWithSeparator(path)) {
        path.Append(kSeparatorText);
    }
}

Path XpPathUtil::TrimStringForFileName(const char* text) {
    if (text == nullptr) {
        return Path("");
    }
    // Only leading whitespace is removed; trailing spaces stay.
    while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    return Path(text);
}

Path XpPathUtil::GetRootPath(const Path& path) {
    // A leading double backslash marks a network root, with "/" as the inner separator:
    // \\srv/share/dir gives \\srv/share. A server name alone is returned with its prefix.
    if (path.Find(kUncPrefix) == 0) {
        if (path.Length() < 3) {
            return Path("");
        }
        const Path r = path.Mid(2, path.Length());
        const int32_t firstSlash = r.Find(kSeparator);
        Path root(kUncPrefix);
        if (firstSlash <= 0) {
            return root.Append(r);
        }
        const Path q = r.Mid(firstSlash + 1, r.Length());
        const int32_t qSlash = q.Find(kSeparator);
        root.Append(r.Left(firstSlash)).Append(kSeparatorText);
        return root.Append(qSlash <= 0 ? q : q.Left(qSlash));
    }
    if (path.Length() > 0 && path[0] == kSeparator) {
        return Path(kSeparatorText);
    }
    // Relative paths that start with a dot have no root. Other relative paths take their first
    // component as root: a/b gives a/, and ab gives an empty string.
    if (path.Length() > 0 && path[0] == '.') {
        return Path("");
    }
    const int32_t firstSlash = path.Find(kSeparator);
    return firstSlash < 0 ? Path("") : path.Left(firstSlash + 1);
}

bool XpPathUtil::IsValid(const Path& path) {
    // True only when no character of cInvalidChars appears.
    return strpbrk(path.GetBuffer(), cInvalidChars) == nullptr;
}

int XpPathUtil::CompareLogical(const Path& a, const Path& b) {
    // A plain byte-wise comparison, case-sensitive and with no numeric ordering.
    return strcmp(a.GetBuffer(), b.GetBuffer());
}

int32_t XpPathUtil::CheckPathRelationship(const Path& a, const Path& b) {
    // Returns 2 for the same path, 1 when a is an ancestor of b, 0 when b is an ancestor of a, and
    // 3 otherwise, ignoring case. Both get a trailing "/" first, so a prefix must end on a
    // component: /x against /x/y gives 1, but /x against /xy compares /x/ with /xy/ and gives 3.
    Path left = a;
    Path right = b;
    AppendTailPathDelimiter(left);
    AppendTailPathDelimiter(right);
    if (left.Length() == right.Length()) {
        return left.CompareNoCase(right) == 0 ? 2 : 3;
    }
    if (left.Length() < right.Length()) {
        return strncasecmp(left, right, static_cast<size_t>(left.Length())) == 0 ? 1 : 3;
    }
    return strncasecmp(left, right, static_cast<size_t>(right.Length())) == 0 ? 0 : 3;
}

Path XpPathUtil::ConvertSystemPathToDisplayPath(const Path& path) {
    return path;
}

Path XpPathUtil::ConvertDisplayPathToSystemPath(const Path& path) {
    return path;
}

Path XpPathUtil::ConvertSystemNameToDisplayName(const Path& name) {
    return name;
}

Path XpPathUtil::ConvertDisplayNameToSystemName(const Path& name) {
    return name;
}

Path XpPathUtil::GetFileFullNameForDisplay(const Path& path) {
    const Path display = ConvertSystemPathToDisplayPath(path);
    if (display.IsEmpty()) {
        return Path("");
    }
    // Takes the text after the last ':'; a path with no ':' comes back whole.
    return display.Mid(display.ReverseFind(':') + 1, display.Length());
}
