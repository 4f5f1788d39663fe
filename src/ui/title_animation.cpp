#include "ui/title_animation.h"

#include <cmath>

bool step_title_animation(TitleAnimation &a) {
  // The factor comes from the size before this tick's step: far from the
  // middle of the bounds the title bounces hard, near it hardly at all.
  const float middle = (a.low + a.high) / 2.0f;
  const float factor = std::fabs(middle - a.size) / 5.0f;

  a.size += a.step;
  if (a.size <= a.low) {
    a.step = -a.step * factor;
    a.size += a.step;
    a.low += 1.0f;
  }
  // Tested on the size as the lower bounce left it: one tick may bounce
  // off both bounds, with the same factor.
  if (a.size >= a.high) {
    a.step = -a.step * factor;
    a.size += a.step;
    a.high -= 1.0f;
  }
  return a.low < a.high;
}

int title_label_size(const TitleAnimation &a) {
  return static_cast<int>(a.size);
}
