#ifndef RALLOX_BENCH_FASTEST_REPORTER_H
#define RALLOX_BENCH_FASTEST_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints the usual table and keeps, per benchmark function, its fastest
// repetition (the least disturbed by other load on the machine), so that a
// benchmark program can print ratios against a baseline of the same run.
class fastest_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      // Under the function's name, and with its arguments ("BM_f/4") for
      // a benchmark that runs with several.
      std::vector<std::string> names = {r.run_name.function_name};
      if (!r.run_name.args.empty()) names.push_back(names[0] + "/" + r.run_name.args);
      for (const std::string& name : names) {
        keep_least(&real_time_, name, r.GetAdjustedRealTime());
        auto items = r.counters.find("items_per_second");
        if (items != r.counters.end() && items->second > 0) {
          keep_least(&ns_per_item_, name, 1e9 / items->second);
        }
      }
    }
  }
  // Real time per iteration, in the benchmark's time unit; 0 when not run.
  double real_time(const char* name) const { return find(real_time_, name); }
  // Nanoseconds per item of a benchmark that sets items processed; 0 otherwise.
  double ns_per_item(const char* name) const { return find(ns_per_item_, name); }

 private:
  static void keep_least(std::map<std::string, double>* m, const std::string& name, double v) {
    auto it = m->find(name);
    if (it == m->end() || v < it->second) (*m)[name] = v;
  }
  static double find(const std::map<std::string, double>& m, const char* name) {
    auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
  }
  std::map<std::string, double> real_time_;
  std::map<std::string, double> ns_per_item_;
};

#endif
