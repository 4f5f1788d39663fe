// The bouncing title of the information window, as a pure function of its
// state so that every tick can be checked without a display.
//
//   TitleAnimation                 size, step and the two turning bounds.
//   step_title_animation(a)        one tick; true while another should follow.
//   title_label_size(a)            the label size the tick shows.
#pragma once

struct TitleAnimation {
  // Everything is single precision on purpose: the bounce sequence, and
  // with it the size the title comes to rest at, depends on float rounding.
  float size = 36.0f;
  float step = -1.0f;
  float low = 18.0f;
  float high = 36.0f;
};

bool step_title_animation(TitleAnimation &a);
int title_label_size(const TitleAnimation &a);
