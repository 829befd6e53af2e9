// The turns of reads at a disk that turns: one at a time, in the order of an elevator's sweep.
#include "engine/device_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace lomvik {
namespace {

constexpr std::uint64_t kTurning = 1;
constexpr std::uint64_t kStill = 2;

DeviceTurns turns_where_device_1_turns() {
  return DeviceTurns([](std::uint64_t device) { return device == kTurning; });
}

TEST(DeviceTurns, ADiskThatDoesNotTurnGivesNoTurns) {
  DeviceTurns turns = turns_where_device_1_turns();
  EXPECT_EQ(turns.turn_at(kStill, 0), nullptr);
  EXPECT_NE(turns.turn_at(kTurning, 0), nullptr);
}

TEST(DeviceTurns, WaitingReadsGoOneAtATimeInTheOrderOfASweep) {
  struct Case {
    std::uint64_t holding;                // the place of the read that holds the turn
    std::vector<std::uint64_t> waiting;   // the places of those that then wait, in that order
    std::vector<std::uint64_t> expected;  // the order their turns come in
  };
  const Case cases[] = {
      {50, {70, 10, 60, 40}, {60, 70, 10, 40}},  // on from the last place, then round again
      {0, {30, 20, 10}, {10, 20, 30}},
      {90, {30, 20, 10}, {10, 20, 30}},  // past the last: from the start
      {20, {20, 5, 20}, {20, 20, 5}},    // the same place twice
  };
  for (const Case& c : cases) {
    DeviceTurns turns = turns_where_device_1_turns();
    const auto holder = turns.turn_at(kTurning, c.holding);
    holder->take();
    std::mutex mutex;
    std::vector<std::uint64_t> order;
    int inside = 0;  // reads that hold the turn at once
    int most_inside = 0;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < c.waiting.size(); ++i) {
      readers.emplace_back([&, place = c.waiting[i]] {
        const auto turn = turns.turn_at(kTurning, place);
        turn->take();
        {
          const std::lock_guard lock(mutex);
          order.push_back(place);
          most_inside = std::max(most_inside, ++inside);
        }
        std::this_thread::yield();
        {
          const std::lock_guard lock(mutex);
          --inside;
        }
        turn->give_back();
      });
      // Each waits before the next comes, so that all wait before the holder is done.
      while (turns.waiting(kTurning) != i + 1) std::this_thread::yield();
    }
    holder->give_back();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(order, c.expected) << "holding " << c.holding;
    EXPECT_EQ(most_inside, 1);
  }
}

TEST(DeviceTurns, DisksTakeTurnsOfTheirOwn) {
  DeviceTurns turns([](std::uint64_t) { return true; });
  const auto first = turns.turn_at(10, 0);
  const auto other = turns.turn_at(11, 0);
  first->take();
  other->take();  // another disk's read does not wait for this one's
  other->give_back();
  first->give_back();
}

}  // namespace
}  // namespace lomvik
