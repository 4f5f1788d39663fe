// Streaming separable Lanczos3 resampler.
//
// Rows arrive one at a time, top to bottom; each is filtered horizontally at
// once and kept in a ring of as many rows as the vertical filter spans, so
// memory stays a few rows wide whatever the source size. Weights are 14-bit
// fixed point, computed once per axis; samples carry 6 extra fraction bits
// between the passes. Alpha is premultiplied while filtering.
#pragma once

#include "image.h"

#include <cstdint>
#include <vector>

namespace pg {

struct FilterAxis {
  int taps = 0;           // input samples that feed one output sample
  int stride = 0;         // taps rounded up to a multiple of 8 (zero weights)
  std::vector<int> start; // first input sample of each output sample
  std::vector<int16_t> weights; // stride weights per output sample, sum 16384
};

// Lanczos3 weights for scaling n_in samples to n_out, with the image's edge
// samples repeated beyond its border.
FilterAxis make_filter_axis(int n_in, int n_out);

// Bytes of working memory that a Resampler of these sizes allocates besides
// its output image: weights, planes, the ring of rows, accumulators. Worked
// out without allocating, so that a request can be refused before any
// decoding.
uint64_t resampler_working_bytes(int in_width, int in_height, int channels,
                                 int out_width, int out_height);

class Resampler {
public:
  Resampler(int in_width, int in_height, int channels, int out_width,
            int out_height);

  // One source row: in_width pixels of `channels` interleaved bytes.
  void push_row(const uint8_t *row);
  // The finished image, once every source row has been pushed.
  Image finish();

private:
  void emit_rows();
  void emit(int out_y);

  int in_w_, in_h_, ch_, out_w_, out_h_;
  bool alpha_;
  FilterAxis hx_, vy_;
  std::vector<int16_t> planes_; // ch_ planes of in_w_ + padding samples
  size_t plane_len_;
  std::vector<int16_t> ring_; // vy_.taps rows of ch_ planes of out_w_
  std::vector<int32_t> acc_;  // ch_ planes of out_w_
  int rows_in_ = 0;
  int next_out_ = 0;
  Image out_;
};

} // namespace pg
