#include "app/startup.h"

#include <gtest/gtest.h>

TEST(CentredPosition, TruncatesTowardZero) {
  struct Case {
    int mx, my, mw, mh, ww, wh, x, y;
  } cases[] = {
      {100, 100, 640, 185, 295, 300, 272, 42},   // information window
      {100, 100, 640, 185, 306, 86, 267, 149},   // progress window
      {-100, -100, 640, 185, 295, 300, 72, -157}, // -157.5 -> -157, not -158
      {-100, -100, 640, 185, 306, 86, 67, -50},  // -50.5 -> -50
      {0, 0, 641, 185, 306, 86, 167, 49},
  };
  for (const Case &c : cases) {
    Point p = centred_position(c.mx, c.my, c.mw, c.mh, c.ww, c.wh);
    EXPECT_EQ(p.x, c.x) << c.mx << "," << c.my;
    EXPECT_EQ(p.y, c.y) << c.mx << "," << c.my;
  }
}
