// The wall clock as the user reads it.
//
//   local_time_now()  the current calendar time in the local time zone,
//                     to the minute.
#pragma once

struct LocalTime {
  int year;   // e.g. 2025
  int month;  // 1..12
  int day;    // 1..31
  int hour;   // 0..23
  int minute; // 0..59
};

LocalTime local_time_now();
