// Well-known places from the environment, the user database and the running program's path.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/xp_files/fs_fixture.h"
#include "xp/XpPathUtil.h"

namespace {

using namespace xptest;
using P = XpPathUtil;

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
  public:
    // The old value is copied into a std::string, because a later setenv may invalidate the
    // pointer that getenv returned. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Nested guards are destroyed in reverse order, so the outermost one restores the value the
    // process started with.
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(XpPlaces, HomeBasedDirectories) {
    TempDir t;
    ScopedEnv home("HOME", t.str().c_str());
    // HOME and PREFERENCES both resolve to HOME itself. PICTURES is HOME/Pictures, and the
    // directory is created only when the flag is true.
    EXPECT_EQ(str(P::GetPath(P::HOME, false)), t.str());
    EXPECT_EQ(str(P::GetPath(P::PREFERENCES, false)), t.str());
    EXPECT_EQ(str(P::GetPath(P::PICTURES, false)), t / "Pictures");
    EXPECT_FALSE(exists(t / "Pictures"));
    EXPECT_EQ(str(P::GetPath(P::PICTURES, true)), t / "Pictures");
    EXPECT_TRUE(std::filesystem::is_directory(t / "Pictures"));
    EXPECT_EQ(str(P::GetPath(P::PICTURES, true)), t / "Pictures");  // existing is fine
    EXPECT_EQ(str(P::GetPathForDisplay(P::PICTURES)), t / "Pictures");
    EXPECT_EQ(str(P::GetPathForDisplay(P::HOME)), t.str());
    // PREFERENCES has no display path, and the call returns empty.
    EXPECT_EQ(str(P::GetPathForDisplay(P::PREFERENCES)), "");
    // These types give an empty path even when creation is requested.
    for (int type : {11, 12, 7, 2, -1}) {
        EXPECT_EQ(str(P::GetPath(static_cast<P::pathtype>(type), true)), "") << type;
    }
    // A home below a file cannot be created: the path is empty.
    writeFile(t / "file", "f");
    // The inner guard restores the TempDir value first, and then the outer guard restores the
    // original.
    ScopedEnv blocked("HOME", (t / "file/home").c_str());
    EXPECT_EQ(str(P::GetPath(P::HOME, true)), "");
    // Without creation the path is returned unchecked, even though it cannot exist.
    EXPECT_EQ(str(P::GetPath(P::HOME, false)), t / "file/home");
}

TEST(XpPlaces, HomeFromTheUserDatabaseWithoutTheVariable) {
    // With HOME unset, the home path comes from the user database entry for the current uid.
    ScopedEnv home("HOME", nullptr);
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(str(P::GetPath(P::HOME, false)), entry->pw_dir);
}

TEST(XpPlaces, TemporaryDirectory) {
    {
        // The block ends the guard before TMPDIR is unset, so the fallback "/tmp" is tested with
        // no variable at all.
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(str(P::GetPath(P::TEMPORARY, false)), "/var/tmp");
    }
    ScopedEnv none("TMPDIR", nullptr);
    EXPECT_EQ(str(P::GetPath(P::TEMPORARY, false)), "/tmp");
}

TEST(XpPlaces, ApplicationPreferencePath) {
    TempDir t;
    ScopedEnv home("HOME", t.str().c_str());
    // Empty maker and version parts are skipped, which leaves HOME/app. With all three parts they
    // nest, and creation makes every level.
    EXPECT_EQ(str(P::GetAppPreferencePath(xp(""), xp("app"), xp(""), false)), t / "app");
    EXPECT_FALSE(exists(t / "app"));
    EXPECT_EQ(str(P::GetAppPreferencePath(xp("maker"), xp("app"), xp("v1"), true)),
              t / "maker/app/v1");
    EXPECT_TRUE(std::filesystem::is_directory(t / "maker/app/v1"));
}

TEST(XpPlaces, EllipsisDisplayPath) {
    // The pairs are filled by the first call in the process, so HOME is set before it.
    TempDir t;
    ScopedEnv home("HOME", t.str().c_str());
    const std::string pictures = t / "Pictures";
    EXPECT_EQ(str(P::GetEllipsisDisplayPath(xp(pictures + "/2024/a.jpg"))),
              pictures + "/2024/a.jpg");
    // Compared without letter case; the stored prefix comes back in its own case.
    std::string upper = pictures;
    // The last 8 characters are "Pictures". Only their case changes.
    upper.replace(upper.size() - 8, 8, "PICTURES");
    EXPECT_EQ(str(P::GetEllipsisDisplayPath(xp(upper + "/x"))), pictures + "/x");
    // "Pictures2" only starts with the stored prefix, so it is not treated as inside Pictures, and
    // the path comes back unchanged.
    EXPECT_EQ(str(P::GetEllipsisDisplayPath(xp(pictures + "2/x"))), t / "Pictures2/x");
    EXPECT_EQ(str(P::GetEllipsisDisplayPath(xp(t / "other"))), t / "other");
    EXPECT_EQ(str(P::GetEllipsisDisplayPath(xp("/elsewhere/x"))), "/elsewhere/x");
}

// Runs a program through the shell with both arguments in single quotes and returns all of its
// standard output. When popen fails it returns "<no probe>", which never equals an expected path.
std::string runProbe(std::string const& program, std::string const& name) {
    const std::string command = "'" + program + "' '" + name + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        return "<no probe>";
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// XP_PLACES_PROBE is the built probe program. Each copy runs from its own directory, so the lookup
// must resolve relative to that directory.
TEST(XpPlaces, FileBesideTheRunningProgramWhateverTheLengthOfItsPath) {
    TempDir t;
    std::string shortDir = t / "bin";
    // Well past the 256 bytes a fixed buffer would hold.
    std::string longDir = t.str();
    // Each step adds 41 characters, so 8 steps make the path 328 bytes longer than the TempDir.
    for (int i = 0; i < 8; ++i) {
        longDir += "/" + std::string(40, static_cast<char>('a' + i));
    }
    ASSERT_GT(longDir.size(), 300u);
    for (std::string const& dir : {shortDir, longDir}) {
        SCOPED_TRACE(dir.size());
        std::filesystem::create_directories(dir);
        const std::string program = dir + "/probe";
        std::filesystem::copy_file(XP_PLACES_PROBE, program);
        chmod(program.c_str(), 0755);
        writeFile(dir + "/settings.ini", "s");
        EXPECT_EQ(runProbe(program, "settings.ini"), dir + "/settings.ini");
        // The probe prints an empty string when no such file lies beside it.
        EXPECT_EQ(runProbe(program, "absent.ini"), "");
    }
}

}  // namespace
