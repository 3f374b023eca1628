// One round's figure as every benchmark reports it: the ratio of our figure to its baseline
// measured in the same round, on a line of its own. bench/support/rounds runs a benchmark for
// several alternated rounds, reads these lines and prints each ratio's min/median/max with the
// load average, and "met" for a goal only when the worst round meets it. A benchmark therefore
// prints no verdict of its own.
#pragma once

#include <cstdio>
#include <string>

namespace zv::bench {

enum class Goal { none, at_most, at_least };

// "ratio <name>: <value>x (goal <= <bound>x)"
inline void ratio(const std::string& name, double value, Goal goal = Goal::none,
                  double bound = 0) {
    if (goal == Goal::none) {
        std::printf("ratio %s: %.4fx\n", name.c_str(), value);
    } else {
        std::printf("ratio %s: %.4fx (goal %s %.4gx)\n", name.c_str(), value,
                    goal == Goal::at_most ? "<=" : ">=", bound);
    }
    std::fflush(stdout);
}

}  // namespace zv::bench
