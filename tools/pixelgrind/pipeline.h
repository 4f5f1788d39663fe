// The whole job of one run, for main and the tests' fuzzer.
#pragma once

#include "image.h"

#include <string>

namespace pg {

enum class OutputType { Jpeg, Png, Webp, Other };

struct Request {
  int width = 0;  // 0: follows the proportions
  int height = 0; // 0: follows the proportions
  double sharpen = 0.0;
  std::string source;
  std::string target;
  OutputType type = OutputType::Jpeg;
  std::string extension; // of the target, lower case, with the dot
};

// Checks the four arguments; throws Failure(kBadArguments) or, for a target
// extension without an encoder, Failure(kBadOutputType).
Request parse_arguments(int argc, const char *const *argv);

// The output size in displayed orientation for a source of w x h displayed
// pixels. Throws Failure(kBadArguments) for sizes over the pixel limit.
Plan output_size(int req_w, int req_h, int w, int h);

// Planner for a request: the displayed size asked for, mapped back to the
// stored orientation.
Planner planner_for(int req_w, int req_h);

// Reads, resizes, sharpens and writes; throws Failure.
void run(const Request &r);

} // namespace pg
