// What this machine lets the program use for work running side by side.
//
//   usable_processors()   the processors this process may run on (its
//                         affinity, not merely those installed); at least 1.
//   available_memory_mb() memory that can be had without pushing anything
//                         out to swap, in MiB; -1 when unknown.
#pragma once

int usable_processors();
long long available_memory_mb();
