#include "platform/pause.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace korvane {
namespace {

using fakes::CountingEvents;
using fakes::CountingSleeper;
using fakes::Journal;

TEST(Pause, SlicesAreTheWholeTensOfTheWait) {
  const struct {
    std::int16_t ms;
    int slices;
  } cases[] = {{0, 0},  {1, 0},  {9, 0},  {-15, 0}, {-32768, 0}, {10, 1},
               {19, 1}, {50, 5}, {55, 5}, {59, 5},  {500, 50},   {32767, 3276}};
  for (const auto& c : cases) {
    CountingSleeper sleeper;
    CountingEvents events;
    Pause(c.ms, sleeper, events);
    EXPECT_EQ(sleeper.sleeps.size(), static_cast<std::size_t>(c.slices)) << c.ms;
    EXPECT_EQ(events.passes, c.slices) << c.ms;
    for (const std::uint32_t slice : sleeper.sleeps) EXPECT_EQ(slice, 10u);
  }
}

TEST(Pause, EachSliceSleepsBeforeItsEventPass) {
  Journal journal;
  CountingSleeper sleeper(&journal);
  CountingEvents events(&journal);
  Pause(30, sleeper, events);
  EXPECT_EQ(journal, (Journal{"sleep 10", "events", "sleep 10", "events", "sleep 10", "events"}));
}

}  // namespace
}  // namespace korvane
