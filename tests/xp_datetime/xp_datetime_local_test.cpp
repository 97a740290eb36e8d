// Local-time conversions in two time zones, against Python's zoneinfo as the oracle.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xp/XpDateTime.h"

namespace {

// Each name is used both as the TZ value and as the zone argument for Python; the '/' is replaced
// in test names below.
const char* const kZones[] = {"Europe/Berlin", "America/New_York"};

// Around each summer-time change of 2024 in both zones, summer and winter days, the ends of
// the date range, and dates before 1970.
std::vector<long long> sampleTimes() {
    std::vector<long long> times = {
        0,           15552000,     1700000000,   1720000000,   4102444800,
        -2208988800, -59011459200, 253402300799, 253402214400, -1000000000,
        2000000000};
    for (long long change : {1711846800LL, 1729990800LL, 1710054000LL, 1730613600LL}) {
        // Eleven offsets from −2 h to +2 h, including ±1 s and the hour boundaries, sample both
        // sides of the skipped or repeated hour; 4 × 11 + 11 fixed values give 55 times.
        for (long long d : {-7200, -3601, -3600, -1800, -1, 0, 1, 1800, 3599, 3600, 7200}) {
            times.push_back(change + d);
        }
    }
    return times;
}

// One parsed line of oracle output; fields stay at their defaults when the line is a lone 0.
struct Expected {
    bool inRange = false;  // local year 100 to 9999
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ambiguous = false;  // the local time occurs twice (summer time ends)
};

// One line per time: valid y m d H M S ambiguous, or a lone 0 outside the range.
std::vector<Expected> pythonOracle(const char* zone, std::vector<long long> const& times) {
    char scriptPath[] = "/tmp/xp_datetime_oracle_XXXXXX";
    // mkstemp replaces the X's with a unique name and creates the file; the descriptor is closed
    // because the script is written through an ofstream.
    const int fd = mkstemp(scriptPath);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // Scoped so the stream is flushed and closed before python3 opens the file.
        std::ofstream script(scriptPath);
        // A local time is ambiguous when fold 0 and fold 1 give different UTC offsets, which
        // happens only in the repeated hour when summer time ends.
        script << R"(import sys, datetime, zoneinfo
z = zoneinfo.ZoneInfo(sys.argv[1])
for arg in sys.argv[2:]:
    try:
        utc = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=int(arg))
        t = utc.astimezone(z)
    except OverflowError:
        print(0); continue
    if not 100 <= t.year <= 9999:
        print(0); continue
    naive = t.replace(tzinfo=None)
    a = naive.replace(tzinfo=z, fold=0).utcoffset() != naive.replace(tzinfo=z, fold=1).utcoffset()
    print(1, t.year, t.month, t.day, t.hour, t.minute, t.second, int(a))
)";
    }
    // All times go on one command line, so one interpreter run answers them in order and output
    // line i belongs to times[i].
    std::string command = std::string("python3 ") + scriptPath + " " + zone;
    for (long long t : times) {
        command += " " + std::to_string(t);
    }
    std::vector<Expected> out;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe != nullptr) {
        char line[256];
        // Each line holds at most eight short integers, so 256 characters hold a whole line.
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::istringstream in(line);
            Expected e;
            int valid = 0, ambiguous = 0;
            in >> valid;
            if (valid) {
                in >> e.year >> e.month >> e.day >> e.hour >> e.minute >> e.second >> ambiguous;
            }
            e.inRange = valid != 0;
            e.ambiguous = ambiguous != 0;
            out.push_back(e);
        }
        // pclose gives the exit status; a failure in python3 or zoneinfo also shortens the output,
        // which the size check in the test catches.
        EXPECT_EQ(pclose(pipe), 0);
    }
    // The script is removed whether or not the run succeeded.
    unlink(scriptPath);
    return out;
}

class XpDateTimeLocal : public testing::TestWithParam<const char*> {
  protected:
    // TZ is replaced for the whole test and tzset makes the C time functions reread it; the old
    // value is kept for TearDown.
    void SetUp() override {
        char const* old = std::getenv("TZ");
        savedTz_ = old != nullptr ? old : "";
        // Kept apart from savedTz_, which alone cannot tell whether TZ existed, so TearDown can
        // choose between setenv and unsetenv.
        hadTz_ = old != nullptr;
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Reread after restoring so later tests see the original zone.
        tzset();
    }

  private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_P(XpDateTimeLocal, TimeToDateAndBackAgreesWithTheZoneRules) {
    const std::vector<long long> times = sampleTimes();
    const std::vector<Expected> expected = pythonOracle(GetParam(), times);
    ASSERT_EQ(expected.size(), times.size());
    int roundTrips = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const long t = static_cast<long>(times[i]);
        Expected const& e = expected[i];
        SCOPED_TRACE(testing::Message() << GetParam() << " t=" << t);
        XpDateTime dt(t);
        // ASSERT stops this time's checks before the parts of a not-valid date are read.
        ASSERT_EQ(dt.IsValid(), e.inRange);
        // Assignment agrees with construction; an earlier value is replaced.
        XpDateTime assigned(2.5);
        assigned = t;
        EXPECT_EQ(assigned.IsValid(), e.inRange);
        if (!e.inRange) {
            // Converting a not-valid date back to a count gives -1.
            EXPECT_EQ(static_cast<long>(dt), -1);
            continue;
        }
        EXPECT_DOUBLE_EQ(double(assigned), double(dt));
        EXPECT_EQ(dt.GetYear(), e.year);
        EXPECT_EQ(dt.GetMonth(), e.month);
        EXPECT_EQ(dt.GetDay(), e.day);
        EXPECT_EQ(dt.GetHour(), e.hour);
        EXPECT_EQ(dt.GetMinute(), e.minute);
        EXPECT_EQ(dt.GetSecond(), e.second);
        // Back to a count: exact, in summer as in winter, wherever the local time is unique.
        if (!e.ambiguous) {
            EXPECT_EQ(static_cast<long>(dt), t);
            ++roundTrips;
        }
    }
    // More than 40 of the 55 samples must round-trip, so the test cannot pass by classing most of
    // them as ambiguous or out of range.
    EXPECT_GT(roundTrips, 40);
}

TEST_P(XpDateTimeLocal, SummerMiddayComesBackUnchanged) {
    // 2024-07-03 09:46:40 UTC: summer time in both zones.
    const long summer = 1720000000;
    XpDateTime dt(summer);
    EXPECT_EQ(static_cast<long>(dt), summer);
    const long winter = 1700000000;
    EXPECT_EQ(static_cast<long>(XpDateTime(winter)), winter);
}

TEST_P(XpDateTimeLocal, NowIsTheCurrentLocalTime) {
    // time() truncates to whole seconds, so before and after bracket the value GetNow converts
    // back to.
    const long before = static_cast<long>(std::time(nullptr));
    XpDateTime now = XpDateTime::GetNow();
    const long after = static_cast<long>(std::time(nullptr));
    ASSERT_TRUE(now.IsValid());
    EXPECT_GE(static_cast<long>(now), before);
    EXPECT_LE(static_cast<long>(now), after);
    EXPECT_EQ(now.GmtToLocalTime(), 0);
}

INSTANTIATE_TEST_SUITE_P(TwoZones, XpDateTimeLocal, testing::ValuesIn(kZones),
                         [](testing::TestParamInfo<const char*> const& info) {
                             // Test names allow only letters, digits and underscores, giving
                             // Europe_Berlin and America_New_York.
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '/') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
