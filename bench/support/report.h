// One round's figure as every benchmark reports it: the ratio of our figure to its baseline
// measured in the same round (or, for what a user feels, the figure itself), on a line of its
// own. bench/support/rounds runs a benchmark for
// several alternated rounds, reads these lines and prints each ratio's min/median/max with the
// load average, and "met" for a goal only when the worst round meets it. A benchmark therefore
// prints no verdict of its own.
#pragma once

#include <cstdio>
#include <string>

namespace zv::bench {

enum class Goal { NoGoal, AtMost, AtLeast };

// "ratio <name>: <value>x (goal <= <bound>x)"
inline void ratio(const std::string& name, double value, Goal goal = Goal::NoGoal, double bound = 0) {
    if (goal == Goal::NoGoal) {
        std::printf("ratio %s: %.4fx\n", name.c_str(), value);
    } else {
        std::printf("ratio %s: %.4fx (goal %s %.4gx)\n", name.c_str(), value,
                    goal == Goal::AtMost ? "<=" : ">=", bound);
    }
    std::fflush(stdout);
}

// "figure <name>: <value> <unit> (goal <= <bound> <unit>)", for a figure that is not a ratio (a
// latency a user feels); `unit` is one word.
inline void figure(const std::string& name, double value, const std::string& unit,
                   Goal goal = Goal::NoGoal, double bound = 0) {
    if (goal == Goal::NoGoal) {
        std::printf("figure %s: %.4f %s\n", name.c_str(), value, unit.c_str());
    } else {
        std::printf("figure %s: %.4f %s (goal %s %.4g %s)\n", name.c_str(), value, unit.c_str(),
                    goal == Goal::AtMost ? "<=" : ">=", bound, unit.c_str());
    }
    std::fflush(stdout);
}

}  // namespace zv::bench
