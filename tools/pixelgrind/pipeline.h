// The whole job of one run, for main and the tests' fuzzer.
#pragma once

#include "image.h"

#include <functional>
#include <string>
#include <vector>

namespace pg {

enum class OutputType { Jpeg, Png, Webp, Other };

struct Request {
  int width = 0;  // 0: follows the proportions
  int height = 0; // 0: follows the proportions
  double sharpen = 0.0;
  std::string source;
  std::string target;
  OutputType type = OutputType::Jpeg;
  std::string extension;   // of the target, lower case, with the dot
  bool new_target = false; // never replace (see environment.h)
};

// Checks the four arguments; throws Failure(kBadArguments) or, for a target
// extension without an encoder, Failure(kBadOutputType).
Request parse_arguments(int argc, const char *const *argv);

// The budget comes from the environment (environment.h).
Limits limits_for(OutputType type, const std::string &extension);

// The output size in displayed orientation for a source of w x h displayed
// pixels. Throws Failure(kBadArguments) for sizes beyond the limits.
Plan output_size(int req_w, int req_h, int w, int h,
                 const Limits &limits = Limits());

// Planner for a request: the displayed size asked for, mapped back to the
// stored orientation, checked against the limits and the memory budget
// (the header's decoder_bytes, the resampler's working memory and the
// output image together).
Planner planner_for(int req_w, int req_h, const Limits &limits = Limits());

// Reads the source, resizes and sharpens it and encodes it as `r` asks:
// the target's bytes. Sources the fast path does not take go to `general`
// (run passes the system's codecs); without one they fail as unsupported.
// Throws Failure.
using GeneralDecoder =
    std::function<void(const Planner &, Decoded &, bool all_frames)>;
std::vector<uint8_t> resize(ByteSource &src, const Request &r,
                            const Limits &limits,
                            const GeneralDecoder &general = nullptr);

// Reads, resizes, sharpens and writes; throws Failure.
void run(const Request &r);

} // namespace pg
