#include "diagnostics/time_stamp.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "base/unicode.h"

namespace korvane {
namespace {

CivilTime At(int year, int month, int day, int hour, int minute, int second) {
  return CivilTime{year, month, day, hour, minute, second, 0, 0};
}

TEST(FormatTimeStamp, Readings) {
  const struct {
    CivilTime dateTime;
    float seconds;
    const char* stamp;
  } cases[] = {
      {At(2021, 7, 14, 0, 0, 0), 0.0f, "2021-07-14 00:00:00.000"},
      {At(2021, 7, 14, 9, 5, 3), 32703.25f, "2021-07-14 09:05:03.250"},
      {At(2021, 1, 5, 1, 2, 3), 3723.001f, "2021-01-05 01:02:03.001"},
      // Late in the day the reading moves in steps of 2^-7 s.
      {At(2021, 7, 14, 20, 0, 0), 72000.0078125f, "2021-07-14 20:00:00.008"},
      // A fraction that rounds to the next second gives 000 and leaves the second as read.
      {At(2021, 7, 14, 0, 1, 40), 100.9996f, "2021-07-14 00:01:40.000"},
      // So does a reading that single precision itself brings to the next second.
      {At(2021, 7, 14, 20, 0, 0), static_cast<float>(72000.999), "2021-07-14 20:00:00.000"},
      // An exact half, 3.0625 s, goes up.
      {At(2021, 7, 14, 0, 0, 3), 3.0625f, "2021-07-14 00:00:03.063"},
      // Midnight or a second boundary between the readings: the earlier date and second.
      {At(2021, 7, 14, 23, 59, 59), 0.004f, "2021-07-14 23:59:59.004"},
      {At(2021, 7, 14, 9, 5, 3), 32704.004f, "2021-07-14 09:05:03.004"},
      {At(2021, 12, 31, 23, 59, 59), 86399.99f, "2021-12-31 23:59:59.992"},
  };
  for (const auto& c : cases) {
    const std::u16string stamp = FormatTimeStamp(c.dateTime, c.seconds);
    EXPECT_EQ(EncodeUtf8(stamp), c.stamp) << c.seconds;
    EXPECT_EQ(stamp.size(), 23u);
  }
}

TEST(FormatTimeStamp, AfterEighteenTwelveOnlyCoarseThousandthsOccur) {
  const char* thousandths[] = {"000", "008", "016", "023", "031", "039", "047", "055"};
  for (int k = 0; k < 8; ++k) {
    const float seconds = 65536.0f + static_cast<float>(k) / 128.0f;
    EXPECT_EQ(EncodeUtf8(FormatTimeStamp(At(2021, 7, 14, 18, 12, 16), seconds)),
              std::string("2021-07-14 18:12:16.") + thousandths[k]);
  }
}

TEST(TimeStamp, TakesTheDateTimeReadingFirst) {
  class OrderedClock final : public Clock {
   public:
    CivilTime Now() override {
      order += "date ";
      return At(2021, 7, 14, 9, 5, 3);
    }
    float SecondsSinceMidnight() override {
      order += "seconds";
      return 32703.5f;
    }
    std::string order;
  } clock;
  EXPECT_EQ(EncodeUtf8(TimeStamp(clock)), "2021-07-14 09:05:03.500");
  EXPECT_EQ(clock.order, "date seconds");
}

}  // namespace
}  // namespace korvane
