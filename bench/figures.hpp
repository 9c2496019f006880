// Figures gathered across a benchmark program's repetitions, printed at the end
// as medians beside their floor, with the ratio each is judged by and the load
// average of the machine.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bench_figures {

class Figures {
 public:
  static Figures& instance() {
    static Figures f;
    return f;
  }
  void add(const std::string& series, long arg, double value) {
    std::lock_guard g(m_);
    values_[{series, arg}].push_back(value);
  }
  // The median of the values recorded, or a negative number when none were.
  double median(const std::string& series, long arg) const {
    std::lock_guard g(m_);
    auto it = values_.find({series, arg});
    if (it == values_.end() || it->second.empty()) return -1;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  mutable std::mutex m_;
  std::map<std::pair<std::string, long>, std::vector<double>> values_;
};

inline void record(const std::string& series, long arg, double value) { Figures::instance().add(series, arg, value); }
inline double median(const std::string& series, long arg) { return Figures::instance().median(series, arg); }

inline void print_load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// One row per argument: the measured series, its floor and measured / floor.
inline void print_ratios(const char* title, const std::string& measured, const std::string& floor,
                         const std::vector<long>& args, const char* unit) {
  std::printf("\n%s\n", title);
  std::printf("%8s %14s %14s %8s\n", "n", measured.c_str(), floor.c_str(), "ratio");
  for (long a : args) {
    const double m = median(measured, a);
    const double f = median(floor, a);
    if (m < 0 || f <= 0) continue;
    std::printf("%8ld %11.2f %-2s %11.2f %-2s %8.2f\n", a, m, unit, f, unit, m / f);
  }
}

}  // namespace bench_figures
