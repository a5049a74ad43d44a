// What the benchmarks on the simulated bus share: where the installed programs are, a clock
// that the bus log's times can be compared with, and the percentiles they print.
#ifndef BENCH_SUPPORT_HPP_
#define BENCH_SUPPORT_HPP_

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench
{

// The programs a benchmark starts are installed next to it.
inline std::string besideMe(const char * name)
{
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    return name;
  }
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

inline double monotonicNow()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The value below which p percent of the values lie; 0 for no values.
inline double percentile(std::vector<double> values, double p)
{
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const size_t index = std::min(
    values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())));
  return values[index];
}

}  // namespace bench

#endif  // BENCH_SUPPORT_HPP_
