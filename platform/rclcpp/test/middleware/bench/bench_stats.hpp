#ifndef BENCH_STATS_HPP_
#define BENCH_STATS_HPP_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench
{

// Prints one line the bench script parses: RESULT <impl> <kind> <n> <median> <p99> <max> (µs).
inline void report(const std::string & impl, const std::string & kind, std::vector<double> us)
{
  std::sort(us.begin(), us.end());
  const size_t n = us.size();
  const double median = n ? us[n / 2] : 0.0;
  const double p99 = n ? us[std::min(n - 1, (n * 99) / 100)] : 0.0;
  const double max = n ? us.back() : 0.0;
  std::printf(
    "RESULT %s %s %zu %.1f %.1f %.1f\n", impl.c_str(), kind.c_str(), n, median, p99, max);
  std::fflush(stdout);
}

inline double micros_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

struct Args
{
  std::string role;   // ping | pong
  std::string kind;   // topic | service
  size_t count = 10000;
};

inline Args parse_args(int argc, char ** argv)
{
  Args args;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ping|pong topic|service [count]\n", argv[0]);
    std::exit(2);
  }
  args.role = argv[1];
  args.kind = argv[2];
  if (argc > 3) {
    args.count = static_cast<size_t>(std::strtoul(argv[3], nullptr, 10));
  }
  return args;
}

constexpr size_t kWarmup = 200;

}  // namespace bench

#endif  // BENCH_STATS_HPP_
