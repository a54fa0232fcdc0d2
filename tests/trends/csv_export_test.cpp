// The CSV export byte for byte: header with units, ISO 8601 local times
// with milliseconds and offset, fixed decimals with a point under a comma
// locale, empty fields for no value, older intervals as their means, and
// the record numbers of a log without time stamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>

#include "csv_export.h"
#include "support/comma_locale.h"

namespace panel::trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Monday 4 December 2023, 13:08:05 UTC.
constexpr TimeMs kT = 1701695285000;

void Append(History& h, TimeMs t, double va, double ia, double ta, double en) {
  double v[kChannelCount];
  std::fill(std::begin(v), std::end(v), kNaN);
  v[kVa] = va;
  v[kIa] = ia;
  v[kTa] = ta;
  v[kEnA] = en;
  h.append(t, v);
}

std::string Csv(const History& h, TimeMs t0, TimeMs t1, bool timed = true) {
  std::ostringstream out;
  WriteCsv(h, t0, t1, timed, out);
  return out.str();
}

class CsvExport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "XXX-1", 1);  // one hour east of UTC
    tzset();
  }
};

TEST_F(CsvExport, SamplesByteForByte) {
  testing_support::CommaLocale comma;  // a locale that writes 1,5; the file must not
  History h;
  Append(h, kT + 250, 12345.6789, 98.76543e-6, 31.25, 1);
  Append(h, kT + 350, -0.0001, kNaN, 31.3, 0);  // rounds to zero; no current in this sample
  Append(h, kT + 1450, 0.5, 1e-10, kNaN, 1);
  const char expected[] =
      "time,Va [V],Ia [uA],Ta [degC],Acc enable [0/1]\n"
      "2023-12-04T14:08:05.250+01:00,12345.679,98.7654,31.25,1\n"
      "2023-12-04T14:08:05.350+01:00,0.000,,31.30,0\n"
      "2023-12-04T14:08:06.450+01:00,0.500,0.0001,,1\n";
  EXPECT_EQ(Csv(h, kT, kT + 2000), expected);
  // The shown range only.
  EXPECT_EQ(Csv(h, kT + 300, kT + 1000),
            "time,Va [V],Ia [uA],Ta [degC],Acc enable [0/1]\n"
            "2023-12-04T14:08:05.350+01:00,0.000,,31.30,0\n");
}

TEST_F(CsvExport, OlderIntervalsAreTheirMeans) {
  History::Limits l;
  l.rawCapacity = 10;  // one second at full rate
  History h(l);
  for (int i = 0; i < 30; ++i) Append(h, kT + i * 100, i, kNaN, kNaN, kNaN);
  // Seconds 0 and 1 as means at the middle of their samples (0.0 to
  // 0.9 s: 0.45 s), then the last ten samples.
  std::string expected = "time,Va [V]\n"
                         "2023-12-04T14:08:05.450+01:00,4.500\n"
                         "2023-12-04T14:08:06.450+01:00,14.500\n";
  for (int i = 20; i < 30; ++i)
    expected += "2023-12-04T14:08:07." + std::to_string(i - 20) + "00+01:00," + std::to_string(i) + ".000\n";
  EXPECT_EQ(Csv(h, kT, kT + 3000), expected);
}

TEST_F(CsvExport, RecordNumbersWithoutTime) {
  History h;
  Append(h, 1000, 5000, 100e-6, kNaN, kNaN);
  Append(h, 2000, 5001, 100.5e-6, kNaN, kNaN);
  EXPECT_EQ(Csv(h, 0, 3000, false),
            "record,Va [V],Ia [uA]\n"
            "1,5000.000,100.0000\n"
            "2,5001.000,100.5000\n");
}

TEST_F(CsvExport, IsoTimeAcrossOffsets) {
  EXPECT_EQ(IsoTime(kT), "2023-12-04T14:08:05.000+01:00");
  setenv("TZ", "XXX+3:30", 1);  // west of UTC, with minutes
  tzset();
  EXPECT_EQ(IsoTime(kT + 999), "2023-12-04T09:38:05.999-03:30");
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(IsoTime(-1), "1969-12-31T23:59:59.999+00:00");
}

}  // namespace
}  // namespace panel::trends
