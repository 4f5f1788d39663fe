// The separator between folder and file name in the paths the program builds
// and splits.
#pragma once

#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif
