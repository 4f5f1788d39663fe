// Output names: the user's template expanded for one source file and one
// counter value.
//
//   split_source_name(path)           base name and extension ("image", ".jpg"
//                                     when the path does not say).
//   check_template(tmpl)              true when usable; otherwise the reason
//                                     has been shown in an alert.
//   build_output_name(tmpl, source, counter, rename_only)
//                                     expanded name with its extension; reads
//                                     the clock once per call. An empty
//                                     template, or one of 1000 bytes or more,
//                                     gives base + extension whatever the
//                                     counter. The part before the extension
//                                     never exceeds 4095 bytes; the whole
//                                     may, so callers check it against their
//                                     own limits.
//   set_name_clock(clock)             tests: fixes the moment names are built
//                                     at; an empty clock restores local time.
//   replace_first / replace_all       bounded in-place token replacement.
#pragma once

#include "platform/local_time.h"

#include <cstddef>
#include <functional>
#include <string>

struct SourceName {
  std::string base;      // file name without extension
  std::string extension; // with its dot and letter case, e.g. ".JPG"
};

SourceName split_source_name(const char *source_path);

bool check_template(const char *name_template);

std::string build_output_name(const char *name_template,
                              const SourceName &source, int counter,
                              bool rename_only);

using NameClock = std::function<LocalTime()>;
void set_name_clock(NameClock clock);

char *replace_first(char *buffer, std::size_t capacity, const char *token,
                    const char *text);
void replace_all(char *buffer, std::size_t capacity, const char *token,
                 const char *text);
