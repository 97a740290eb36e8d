// Well-known places: the paths that depend on the environment and the file system.

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "xp/XpFileOperation.h"
#include "xp/XpPathUtil.h"

namespace {

// Gives the C text of a string through its const conversion; the pointer stays valid only while
// the string's buffer does.
char const* cstr(XpStringT<char> const& s) {
    return static_cast<char const*>(s);
}

// The home directory comes from HOME when it is set, even to an empty value, and otherwise from
// the password entry of the real user ID; empty when neither gives one.
XpStringT<char> homeDirectory() {
    char const* home = std::getenv("HOME");
    if (home != nullptr) {
        return XpStringT<char>(home);
    }
    // sysconf returns -1 when the system sets no limit, so a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return XpStringT<char>("");
    }
    return XpStringT<char>(found->pw_dir);
}

// The whole target of a link of any length, or empty.
XpStringT<char> linkTarget(char const* link) {
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut short; the size doubles from 256 up to 1048576 and the link is read again each time. An
    // error, or a target still filling 1048576 bytes, gives empty.
    for (size_t size = 256; size <= (size_t{1} << 20); size *= 2) {
        std::vector<char> buffer(size, '\0');
        const ssize_t n = readlink(link, buffer.data(), size);
        if (n < 0) {
            return XpStringT<char>("");
        }
        // A count below the size proves the whole target fit and leaves room for the terminator.
        if (static_cast<size_t>(n) < size) {
            buffer[static_cast<size_t>(n)] = '\0';
            return XpStringT<char>(buffer.data());
        }
    }
    return XpStringT<char>("");
}

struct DisplayPair {
    XpStringT<char> path;
    XpStringT<char> display;
};

// The trailing "/" is cut from the path so that GetEllipsisDisplayPath can test the character just
// after the matched prefix.
DisplayPair displayPair(XpPathUtil::pathtype type) {
    DisplayPair pair{XpPathUtil::GetPath(type, false), XpPathUtil::GetPathForDisplay(type)};
    XpPathUtil::CutTailPathDelimiter(pair.path);
    return pair;
}

}  // namespace

XpStringT<char> XpPathUtil::GetPath(pathtype type, bool create) {
    XpStringT<char> path("");
    // Only PICTURES, HOME and PREFERENCES reach the creation step below; TEMPORARY and
    // APPLICATION_DIR return at once, and any other value, APPLICATION included, gives the empty
    // path.
    switch (type) {
        case TEMPORARY: {
            char const* tmp = std::getenv("TMPDIR");
            // An empty TMPDIR counts as unset.
            path = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
            return path;
        }
        case PICTURES:
            path = homeDirectory();
            if (!path.IsEmpty()) {
                path = Concatenate(path, XpStringT<char>("Pictures"));
            }
            break;
        case HOME:
        case PREFERENCES:
            path = homeDirectory();
            break;
        case APPLICATION_DIR:
            // The APPLICATION case gives empty, so the empty path is what GetFileDir receives
            // here.
            return GetFileDir(GetPath(APPLICATION, false));
        default:
            return path;
    }
    // A directory that already exists is accepted; any other failure empties the result, so with
    // create set the caller never gets a path that could not be made.
    if (create && !path.IsEmpty()) {
        const xperr made = XpFileOperation::MakeDirRecursively(path);
        if (made != XPERR_OK && made != XPERR_FS_ALREADY_EXISTS) {
            return XpStringT<char>("");
        }
    }
    return path;
}

XpStringT<char> XpPathUtil::GetPathForDisplay(pathtype type) {
    if (type != PICTURES && type != HOME) {
        return XpStringT<char>("");
    }
    return ConvertSystemPathToDisplayPath(GetPath(type, false));
}

XpStringT<char> XpPathUtil::GetAppPreferencePath(XpStringT<char> const& first,
                                                 XpStringT<char> const& second,
                                                 XpStringT<char> const& third, bool create) {
    // With an empty home the parts are joined onto the empty path, so the result is relative; the
    // second part is always joined, even when empty.
    XpStringT<char> path = GetPath(PREFERENCES, false);
    if (!first.IsEmpty()) {
        path = Concatenate(path, first);
    }
    path = Concatenate(path, second);
    if (!third.IsEmpty()) {
        path = Concatenate(path, third);
    }
    // Unlike GetPath, the result of MakeDirRecursively is ignored and the path is returned even
    // when creation failed.
    if (create && !XpFileOperation::IsDirAvailable(path)) {
        XpFileOperation::MakeDirRecursively(path);
    }
    return path;
}

XpStringT<char> XpPathUtil::FindApplicationSpecifiedFile(XpStringT<char> const& name) {
    // The running program's own path is read from the /proc link to its executable; without it the
    // result is empty.
    const XpStringT<char> program = linkTarget("/proc/self/exe");
    if (program.IsEmpty()) {
        return program;
    }
    const XpStringT<char> path = Concatenate(GetFileDir(program), name);
    return XpFileOperation::IsFileAvailable(path) ? path : XpStringT<char>("");
}

// The two places and their display forms are captured on the first call, so later changes to HOME
// are not seen by this function.
XpStringT<char> XpPathUtil::GetEllipsisDisplayPath(XpStringT<char> const& path) {
    // Filled once, by the first caller.
    static const DisplayPair pairs[2] = {displayPair(PICTURES), displayPair(HOME)};
    // PICTURES is tried before HOME because it lies inside home: with home /home/u,
    // /home/u/Pictures/a.png gets the pictures display form followed by "/a.png".
    for (DisplayPair const& pair : pairs) {
        const int length = pair.path.Length();
        // The prefix is matched without regard to case; a place whose path is empty is skipped.
        if (length == 0 || path.Length() < length ||
            strncasecmp(cstr(path), cstr(pair.path), static_cast<size_t>(length)) != 0) {
            continue;
        }
        const char next = cstr(path)[length];
        // The match must end a component: with home /home/u, /home/u2 is not taken as lying inside
        // it.
        if (next == '/' || next == '\0') {
            XpStringT<char> shown = pair.display;
            shown.Append(cstr(path) + length);
            return shown;
        }
    }
    return path;
}
