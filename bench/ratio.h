// Side-by-side figures for the benchmark programs: after the usual table,
// each of our benchmarks is printed beside its reference (another
// benchmark whose name differs only in its first part, or a fixed goal)
// with the ratio ours / reference: below 1.00 we are faster or smaller.
//
// A program registers its pairs with static `bench_ratio::pair` or
// `bench_ratio::goal` objects and runs bench_ratio::main from its main().
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_ratio {

struct comparison {
    std::string ours;        // first part of our benchmark's name
    std::string reference;   // first part of the reference's name, or empty
    std::string counter;     // compare this counter instead of the time
    double goal = 0;         // with no reference benchmark: the goal
    std::string what;        // how the goal's figure is named
};

inline std::vector<comparison>& comparisons()
{
    static std::vector<comparison> all;
    return all;
}

// Our benchmark `ours` beside `reference` (same arguments), by time.
struct pair {
    pair(std::string ours, std::string reference)
    {
        comparisons().push_back({std::move(ours), std::move(reference), {}, 0, {}});
    }
};

// Our benchmark beside a fixed goal: milliseconds, or the value of a counter.
struct goal {
    goal(std::string ours, double value, std::string what, std::string counter = {})
    {
        comparisons().push_back({std::move(ours), {}, std::move(counter), value, std::move(what)});
    }
};

class reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that logs stay plain.
    reporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            figure& f = figures[plain_name(r.benchmark_name())];
            f.ms = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
            for (const auto& [name, c] : r.counters)
                f.counters[name] = c.value;
            f.label = r.report_label;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        bool header = false;
        for (const comparison& c : comparisons())
            for (const auto& [name, f] : figures) {
                if (name.compare(0, c.ours.size(), c.ours) != 0 ||
                    (name.size() > c.ours.size() && name[c.ours.size()] != '/'))
                    continue;
                std::string args = name.substr(c.ours.size());
                double ours = f.ms, ref = c.goal;
                std::string ref_name = c.what;
                if (!c.counter.empty()) {
                    auto it = f.counters.find(c.counter);
                    if (it == f.counters.end())
                        continue;
                    ours = it->second;
                }
                if (!c.reference.empty()) {
                    auto it = figures.find(c.reference + args);
                    if (it == figures.end())
                        continue;
                    ref = it->second.ms;
                    ref_name = c.reference;
                }
                if (!header) {
                    std::fprintf(out, "\n%-44s %12s %12s %7s  %s\n", "ours (ratio = ours / reference)", "ours",
                                 "reference", "ratio", "reference");
                    header = true;
                }
                std::string shown = name + (f.label.empty() ? "" : " " + f.label);
                std::string unit = c.counter.empty() ? " ms" : "";
                std::fprintf(out, "%-44s %9.3f%-3s %9.3f%-3s %7.2f  %s\n", shown.c_str(), ours, unit.c_str(), ref,
                             unit.c_str(), ref > 0 ? ours / ref : 0.0,
                             (ref_name + (c.counter.empty() ? "" : " (" + c.counter + ")")).c_str());
            }
        std::fflush(out);
    }

private:
    struct figure {
        double ms = 0;
        std::map<std::string, double> counters;
        std::string label;
    };

    // The name without the suffixes the library adds for run settings.
    static std::string plain_name(std::string name)
    {
        for (const char* suffix : {"/manual_time", "/real_time", "/process_time"})
            if (auto at = name.find(suffix); at != std::string::npos)
                name.erase(at, std::string(suffix).size());
        if (auto at = name.find("/iterations:"); at != std::string::npos) {
            auto end = name.find('/', at + 1);
            name.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        return name;
    }

    std::map<std::string, figure> figures;
};

inline int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    reporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_ratio
