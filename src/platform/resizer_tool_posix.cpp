/*
 * Names the resizer; the "./" makes a shell skip its PATH search.
 */
#include "platform/resizer_tool.h"

const char *const resizer_tool_file = "pixelGrind";
const char *const resizer_tool_word = "./pixelGrind";
