/*
 * Checks that paths packed into a hand-over message read back unchanged, and that a malformed
 * message is refused. As the hand-built cases show, a message is "MQH1", a count, then a length
 * and the bytes for each path.
 */
#include <gtest/gtest.h>

#include "platform/single_instance.h"

#include <string>
#include <vector>

namespace {

std::string number(std::uint32_t n) {
  std::string s;
  put_hand_over_number(s, n);
  return s;
}

bool read(const std::string &m, std::vector<std::string> &paths) {
  return read_hand_over_message(m.data(), m.size(), paths);
}

} // namespace

TEST(HandOverMessage, PathsComeBackAsSent) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"/a b/c.jpg", "", "/caf\xc3\xa9/\xe5\x86\x99\xe7\x9c\x9f.png"},
      {std::string(hand_over_max_path, 'x')},
  };
  for (const auto &paths : cases) {
    // The old entry must disappear on success as well as on failure, so the reader has to replace
    // the list, not append to it.
    std::vector<std::string> back = {"left over"};
    EXPECT_TRUE(read(hand_over_message(paths), back));
    EXPECT_EQ(back, paths);
  }
}

// Anything but one whole message within the limits is no message at all:
// nothing of it is taken.
TEST(HandOverMessage, OnlyWholeMessagesWithinTheLimitsAreRead) {
  const std::string one = hand_over_message({"/a.jpg"});
  // The explicit length 8 keeps the zero byte inside its path. The last two cases promise more
  // than follows: two paths with one present, and 0xFFFFFFFF bytes with two present.
  const std::string cases[] = {
      "",
      "MQH1",
      one.substr(0, one.size() - 1),
      one + "x",
      "MQH2" + one.substr(4),
      hand_over_message({std::string("/a\0b.jpg", 8)}),
      "MQH1" + number(hand_over_max_paths + 1),
      "MQH1" + number(1) + number(hand_over_max_path + 1) +
          std::string(hand_over_max_path + 1, 'x'),
      "MQH1" + number(2) + number(1) + "/",
      "MQH1" + number(1) + number(0xFFFFFFFFu) + "/a",
  };
  for (const std::string &m : cases) {
    std::vector<std::string> paths = {"left over"};
    EXPECT_FALSE(read(m, paths)) << m.size();
    EXPECT_TRUE(paths.empty());
  }
}
