// Prints the path that FindApplicationSpecifiedFile gives for the name in argv[1].
#include <cstdio>

#include "xp/XpPathUtil.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const XpStringT<char> found =
        XpPathUtil::FindApplicationSpecifiedFile(XpStringT<char>(argv[1]));
    std::printf("%s", static_cast<char const*>(found));
    return 0;
}
