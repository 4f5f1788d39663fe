#include "app/startup.h"

#include <climits>

#include <gtest/gtest.h>

TEST(CentredPosition, TruncatesTowardZero) {
  struct Case {
    int mx, my, mw, mh, ww, wh, x, y;
  } cases[] = {
      {100, 100, 640, 185, 295, 300, 272, 42},    // information window
      {100, 100, 640, 185, 306, 86, 267, 149},    // progress window
      {-100, -100, 640, 185, 295, 300, 72, -157}, // -157.5 -> -157, not -158
      {-100, -100, 640, 185, 306, 86, 67, -50},   // -50.5 -> -50
      {0, 0, 641, 185, 306, 86, 167, 49},
      // A saved position may be anything: no overflow, the result held to
      // what an int takes.
      {INT_MAX, INT_MAX, 640, 185, 295, 300, INT_MAX, INT_MAX - 58},
      {INT_MIN, INT_MIN, 640, 185, 295, 300, INT_MIN + 173, INT_MIN},
      {INT_MAX, 0, INT_MAX, 185, 0, 86, INT_MAX, 49},
  };
  for (const Case &c : cases) {
    Point p = centred_position(c.mx, c.my, c.mw, c.mh, c.ww, c.wh);
    EXPECT_EQ(p.x, c.x) << c.mx << "," << c.my;
    EXPECT_EQ(p.y, c.y) << c.mx << "," << c.my;
  }
}

// Over a main window far off screen, the window keeps a corner of up to
// 32 x 32 pixels on the screens; where it already shows that much, it
// stays where the centring put it.
TEST(CentredPosition, HeldToTheScreens) {
  const Area screens{0, 0, 1280, 1024};
  struct Case {
    int x, y, w, h, held_x, held_y;
  } cases[] = {
      {272, 42, 295, 300, 272, 42},   // on screen
      {72, -157, 295, 300, 72, -157}, // partly off, a corner shows
      {67, -50, 306, 86, 67, -50},    // 36 rows show
      {INT_MAX, INT_MAX - 58, 295, 300, 1248, 992},
      {INT_MIN, INT_MIN, 295, 300, -263, -268},
      {5000, 5, 10, 10, 1270, 5}, // small: all of it shows
  };
  for (const Case &c : cases) {
    Point p = held_to_area(Point{c.x, c.y}, c.w, c.h, screens);
    EXPECT_EQ(p.x, c.held_x) << c.x << "," << c.y;
    EXPECT_EQ(p.y, c.held_y) << c.x << "," << c.y;
  }
  Point p =
      held_to_area(Point{-3000, 10}, 295, 300, Area{-1920, 0, 3200, 1080});
  EXPECT_EQ(p.x, -1920 - 295 + 32); // a screen left of the first one
}
