// The arguments and environment entries of the loaded-launch rows, generated the same way by
// the floor and by the driver that hands them to the tool, so that both sides carry exactly
// the same bytes. Arguments are short: 50,000 of them, each with its "--arg" and two pointers,
// must fit in the quarter of the default 8 MiB stack limit that exec allows for a command line.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline std::string generated_argument(long i) {
  char word[64];
  std::snprintf(word, sizeof word, "arg-%06ld", i);
  return word;
}

// Keys come in descending byte order, so that a launcher that sorts them has work to do.
inline std::string generated_env_entry(long i, long count) {
  char entry[96];
  std::snprintf(entry, sizeof entry, "ZELVAN_BENCH_VAR_%06ld=value-of-variable-%06ld",
                count - 1 - i, i);
  return entry;
}

}  // namespace bench
