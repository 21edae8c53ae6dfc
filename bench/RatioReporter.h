#pragma once
// A console reporter that also keeps each benchmark's median (adjusted real
// time) and counters, so that main can print ratios between them.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Medians;
    std::map<std::string, benchmark::UserCounters> Counters;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            const std::string name = r.run_name.function_name;
            if (r.aggregate_name == "median")
                Medians[name] = r.GetAdjustedRealTime();
            if (r.aggregate_name.empty() || r.aggregate_name == "median")
                Counters[name] = r.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
