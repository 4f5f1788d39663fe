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
// filtering. Large images are filtered on other threads while the decoder
// produces the next rows, each thread a band of output columns; the result
// is the same either way.
#pragma once

#include "image.h"

#include <atomic>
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

// Row y of the image a RowSink is handed, y being the row of the call or
// one of the two before it. A rows-only sink's image holds fewer rows
// than its height, each at its index modulo the rows held.
inline const uint8_t *sink_row(const Image &img, int y) {
  const size_t row = static_cast<size_t>(img.width) * img.channels;
  const size_t held = row ? img.pixels.size() / row : 0;
  return img.row(held < static_cast<size_t>(img.height)
                     ? static_cast<int>(static_cast<size_t>(y) % held)
                     : y);
}

class Resampler {
public:
  enum class Threads { Auto, One };

  // Throws Failure(kBadArguments) when its buffers would pass
  // kMaxFilterBytes.
  // extent_w and extent_h: as make_filter_axis's extent.
  // workers: threads that filter, each a band of output columns, when
  // threads is Auto; 0: as many as PIXELGRIND_THREADS allows besides the
  // caller's and the image's size makes worth it (none for small images).
  // With Threads::One the caller's thread filters. The pixels are the same
  // either way.
  Resampler(int in_width, int in_height, int channels, int out_width,
            int out_height, Threads threads = Threads::Auto,
            double extent_w = 0, double extent_h = 0, int workers = 0);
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

  // Called with the image so far and the index of each output row once it
  // is finished, in order, one call at a time, on whichever thread
  // filters; rows arrive a few at a time. Set before the first row.
  // rows_only: the sink takes every row and wants no finished image; the
  // resampler may then keep only the last rows (see sink_row) instead of
  // the whole image, and finish() returns an empty one.
  using RowSink = std::function<void(const Image &, int)>;
  void set_row_sink(RowSink sink, bool rows_only = false);

private:
  struct Batch {
    std::vector<uint8_t> bytes;
    int rows = 0;
    int pending = 0; // bands yet to filter it
  };

  // A band of output columns and the source columns that feed them,
  // filtered on its own: by its own thread when there are several.
  struct Band {
    int ix0 = 0, in_w = 0;       // source columns
    int ox0 = 0, out_w = 0;      // output columns
    FilterAxis hx;               // the band's outputs, starts counted from ix0
    size_t vlen = 0;             // samples in a row of the vertical pass
    std::vector<uint8_t> ring8;  // opaque rows as they are
    std::vector<int16_t> ring16; // samples with 6 fraction bits
    std::vector<int32_t> acc;    // slots_ accumulator rows
    // Accumulator mode takes source rows a few at a time: as they came
    // (opaque) or as samples.
    const uint8_t *group8[4] = {};
    std::vector<int16_t> group16;
    int grouped = 0;
    int group_y0 = 0;
    std::vector<int32_t> vsum;   // one vertical result (ring mode)
    std::vector<int16_t> planes; // ch_ planes of in_w + padding samples
    size_t plane_len = 0;
    std::vector<int32_t> hsum; // ch_ planes of out_w
    int rows_in = 0;
    int next_out = 0;        // first output row not yet emitted
    int open_end = 0;        // output rows below it have an accumulator
    int published = 0;       // next_out as the other threads may read it (mu_)
    uint64_t next_batch = 0; // its thread's next batch, by number
    std::thread thread;
  };

  void allocate_output(); // out_'s pixels, on the first row
  void flush();
  void process(Band &b, const uint8_t *rows, int n);
  void accumulate_group(Band &b);
  void take_row(Band &b, const uint8_t *row);
  void emit(Band &b, int out_y);
  void worker(Band &b);
  void deliver(); // the rows every band has finished, to the sink
  void fail();    // keeps the exception being handled for finish()

  int in_w_, in_h_, ch_, out_w_, out_h_;
  bool alpha_;
  FilterAxis vy_;
  size_t row_len_;      // in_w_ * ch_: a source row
  bool h_first_;        // horizontal pass before the vertical one
  bool ring_mode_;      // ring of rows, else accumulator rows
  bool wide_;           // rows enter the vertical pass as int16 samples
  int slots_;           // rows in the ring or open accumulators
  bool direct_ = false; // the decoder writes into the ring: no batches
  std::vector<std::unique_ptr<Band>> bands_;
  Image out_;
  int window_ = 0; // rows of out_ kept for a rows-only sink, else 0: all
  RowSink sink_;
  std::mutex sink_mu_;            // held while rows go to the sink
  int sunk_ = 0;                  // rows handed to the sink
  std::atomic<bool> more_{false}; // rows finished while another delivered

  // Batches of rows; with worker threads they queue up until every band
  // has filtered them.
  int batch_rows_;
  Batch current_;
  std::vector<Batch> free_;
  std::deque<Batch> queue_;
  uint64_t queue_first_ = 0; // number of the batch at queue_'s front
  bool threaded_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false; // no more batches
  bool abandon_ = false; // and drop those queued
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

} // namespace pg
