#pragma once

// Path operations on the text of "/"-separated paths. They keep no state, report no codes
// (what cannot be found gives the empty path) and may be called from any thread. Display
// forms are the system forms on this platform.

#include <cstdint>

#include "xp/XpString.h"

class XpPathUtil {
  public:
    // Characters that may not occur in a file name.
    static constexpr char cInvalidChars[] = "/";
    static XpStringT<char> InvalidChars();
    static XpStringT<char> InvalidCharsForDisplay();

    // From the last "." of the last component on, the dot included; empty without a dot.
    static XpStringT<char> GetFileExt(const XpStringT<char>& path);
    // The last component; a trailing "/" is dropped first.
    static XpStringT<char> GetFileFullName(const XpStringT<char>& path);
    // Directory (with its trailing "/"), name without extension, extension; null outputs are
    // skipped.
    static void SplitPath(const XpStringT<char>& path, XpStringT<char>* dir, XpStringT<char>* name,
                          XpStringT<char>* ext);
    static XpStringT<char> GetFileName(const XpStringT<char>& path);
    static XpStringT<char> GetFileDir(const XpStringT<char>& path);
    static void SplitDirFname(const XpStringT<char>& path, XpStringT<char>* dir,
                              XpStringT<char>* fname);
    // first + "/" (unless first is empty or ends with one) + second without one leading "/".
    static XpStringT<char> Concatenate(const XpStringT<char>& first, const XpStringT<char>& second);
    static void CutTailPathDelimiter(XpStringT<char>& path);
    static void AppendTailPathDelimiter(XpStringT<char>& path);
    // Without leading white space; trailing white space stays.
    static XpStringT<char> TrimStringForFileName(const char* text);
    static XpStringT<char> GetRootPath(const XpStringT<char>& path);

    static bool IsValid(const XpStringT<char>& path);
    static int CompareLogical(const XpStringT<char>& a, const XpStringT<char>& b);
    // Ignoring case and a trailing "/": 2 equal, 1 a contains b, 0 a lies inside b, 3 unrelated.
    static int32_t CheckPathRelationship(const XpStringT<char>& a, const XpStringT<char>& b);

    static XpStringT<char> ConvertSystemPathToDisplayPath(const XpStringT<char>& path);
    static XpStringT<char> ConvertDisplayPathToSystemPath(const XpStringT<char>& path);
    static XpStringT<char> ConvertSystemNameToDisplayName(const XpStringT<char>& name);
    static XpStringT<char> ConvertDisplayNameToSystemName(const XpStringT<char>& name);
    static XpStringT<char> GetFileFullNameForDisplay(const XpStringT<char>& path);

    // Well-known places, from the environment, the user database and the file system.
    enum pathtype {
        TEMPORARY = 0,  // TMPDIR when set, else /tmp
        PICTURES = 1,   // home + "/Pictures"
        HOME = 4,
        PREFERENCES = 10,      // the home directory
        APPLICATION_DIR = 11,  // directory of APPLICATION
        APPLICATION = 12,      // none on this platform
    };
    // With create set, a missing home-based directory is made; empty when that fails.
    static XpStringT<char> GetPath(pathtype type, bool create);
    static XpStringT<char> GetPathForDisplay(pathtype type);
    static XpStringT<char> GetAppPreferencePath(const XpStringT<char>& first,
                                                const XpStringT<char>& second,
                                                const XpStringT<char>& third, bool create);
    // The path of a file of that name beside the running program, or empty.
    static XpStringT<char> FindApplicationSpecifiedFile(const XpStringT<char>& name);
    // A path inside the pictures or home directory with that directory's display form first.
    static XpStringT<char> GetEllipsisDisplayPath(const XpStringT<char>& path);
};
