// Streaming separable Lanczos3 resampler.
//
// Rows arrive one at a time, top to bottom. When shrinking, the vertical
// filter runs first, straight on the incoming rows: a plain multiply-add
// over whole rows, which vectorises fully and needs no reshuffling of the
// source; only the few rows it leaves are filtered horizontally. When
// enlarging, the horizontal pass comes first, on the fewer source rows.
// Memory stays a few rows wide whatever the source size: either a ring of as
// many rows as the vertical filter spans, or, when shrinking a lot, one
// accumulator row per output row still open; whichever is smaller.
//
// Weights are 14-bit fixed point, computed once per axis; samples carry 6
// extra fraction bits between the passes. Alpha is premultiplied while
// filtering. Large images are filtered on a second thread while the
// decoder produces the next rows; the result is the same either way.
#pragma once

#include "image.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pg {

struct FilterAxis {
  int taps = 0;           // input samples that feed one output sample
  int stride = 0;         // taps rounded up to a multiple of 8 (zero weights)
  std::vector<int> start; // first input sample of each output sample
  std::vector<int16_t> weights; // stride weights per output sample, sum 16384
};

// Lanczos3 weights for scaling n_in samples to n_out, with the image's edge
// samples repeated beyond its border. `extent` (0: n_in) is how many
// samples the picture really spans: a JPEG shrunk in the DCT by 1/2 from
// an odd size ends in a sample that holds only half a pixel's worth, so
// 1411 pixels decode to 706 samples spanning 705.5.
FilterAxis make_filter_axis(int n_in, int n_out, double extent = 0);

// The horizontal pass over one plane of samples: out[x] is the dot product
// of output x's stride weights with the samples from in[start[x]], which
// must all be readable. One kernel per instruction set; all give the same
// sums, and the resampler takes the best the processor has. A kernel it
// lacks falls back to the plain one.
enum class HKernel { Plain, Sse41, Avx2 };
bool kernel_available(HKernel k);
void filter_row_with(HKernel k, const int16_t *in, const FilterAxis &ax,
                     int n_out, int32_t *out);

// Bytes of working memory that a Resampler of these sizes allocates besides
// its output image: weights, planes, the ring or accumulator rows, the
// batches of source rows. Worked out before any pixel memory is taken, so
// that a request can be refused before any decoding; a Resampler refuses
// to pass kMaxFilterBytes too.
uint64_t resampler_working_bytes(int in_width, int in_height, int channels,
                                 int out_width, int out_height);

class Resampler {
public:
  enum class Threads { Auto, One };

  // Throws Failure(kBadArguments) when its buffers would pass
  // kMaxFilterBytes.
  // extent_w and extent_h: as make_filter_axis's extent.
  Resampler(int in_width, int in_height, int channels, int out_width,
            int out_height, Threads threads = Threads::Auto,
            double extent_w = 0, double extent_h = 0);
  ~Resampler();
  Resampler(const Resampler &) = delete;
  Resampler &operator=(const Resampler &) = delete;

  // One source row: in_width pixels of `channels` interleaved bytes.
  void push_row(const uint8_t *row);

  // Space for up to `rows` source rows (stride in_width * channels), to be
  // written in place and handed over with push_written; saves a copy.
  // `rows` is lowered to what fits.
  uint8_t *row_space(int &rows);
  void push_written(int rows);

  // The finished image, once every source row has been pushed.
  Image finish();

  // Called with the image so far and the index of each output row as soon
  // as it is finished, in order, on whichever thread filters.
  using RowSink = std::function<void(const Image &, int)>;
  void set_row_sink(RowSink sink) { sink_ = std::move(sink); }

private:
  struct Batch {
    std::vector<uint8_t> bytes;
    int rows = 0;
  };

  void flush();
  void process(const uint8_t *rows, int n);
  void accumulate_group();
  void take_row(const uint8_t *row);
  void emit(int out_y);
  void worker();

  int in_w_, in_h_, ch_, out_w_, out_h_;
  bool alpha_;
  FilterAxis hx_, vy_;
  size_t row_len_;              // in_w_ * ch_: a source row
  bool h_first_;                // horizontal pass before the vertical one
  bool ring_mode_;              // ring of rows, else accumulator rows
  bool wide_;                   // rows enter the vertical pass as int16 samples
  int slots_;                   // rows in the ring or open accumulators
  size_t vlen_;                 // samples in a row of the vertical pass
  std::vector<uint8_t> ring8_;  // opaque rows as they are
  std::vector<int16_t> ring16_; // samples with 6 fraction bits
  std::vector<int32_t> acc_;    // slots_ accumulator rows
  // Accumulator mode takes source rows a few at a time: as they came
  // (opaque) or as samples.
  const uint8_t *group8_[4] = {};
  std::vector<int16_t> group16_;
  int grouped_ = 0;
  int group_y0_ = 0;
  std::vector<int32_t> vsum_;   // one vertical result (ring mode)
  std::vector<int16_t> planes_; // ch_ planes of in_w_ + padding samples
  size_t plane_len_;
  std::vector<int32_t> hsum_; // ch_ planes of out_w_
  int rows_in_ = 0;
  int next_out_ = 0; // first output row not yet emitted
  int open_end_ = 0; // output rows below it have an accumulator (acc mode)
  Image out_;
  RowSink sink_;

  // Batches of rows; with a worker thread they queue up for it.
  int batch_rows_;
  Batch current_;
  std::vector<Batch> free_;
  std::deque<Batch> queue_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  std::exception_ptr error_;
};

} // namespace pg
