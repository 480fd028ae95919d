// Figures for the one summary table that `make bench` ends with. A figure times ours and the
// reference in turns within the same run (so load on the machine weighs on both alike) and
// prints one line that scripts/bench.sh gathers:
//   FIGURE name|ours|reference|ratio|goal
// Any program may print such lines; the table lists them in the order they came.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

// Seconds per call of each side: the best of nRounds rounds of nCalls calls, the two sides
// taking turns round by round.
struct CPairTiming {
  double dOurs = 1e30;
  double dReference = 1e30;
};

template <class TOurs, class TReference>
CPairTiming TimeInTurns(TOurs&& ours, TReference&& reference, int nCalls, int nRounds = 30) {
  auto round = [nCalls](auto& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < nCalls; ++i) call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / nCalls;
  };
  CPairTiming timing;
  for (int i = 0; i < nRounds; ++i) {
    timing.dOurs = std::min(timing.dOurs, round(ours));
    timing.dReference = std::min(timing.dReference, round(reference));
  }
  return timing;
}

// "25.5 us", "1.20 ms": a duration a person reads at a glance.
inline std::string FormatSeconds(double dSeconds) {
  char text[64];
  if (dSeconds < 1e-3)
    snprintf(text, sizeof(text), "%.1f us", dSeconds * 1e6);
  else if (dSeconds < 1)
    snprintf(text, sizeof(text), "%.2f ms", dSeconds * 1e3);
  else
    snprintf(text, sizeof(text), "%.2f s", dSeconds);
  return text;
}

inline std::string FormatRate(double dPerSecond, const char* unit) {
  char text[64];
  snprintf(text, sizeof(text), "%.0f %s", dPerSecond, unit);
  return text;
}

// One line of the summary table. The ratio is always ours against the reference as speed
// (the reference's time over ours for the same work, or our rate over the reference's): above
// 1 ours is faster. Printed with two decimals, or "-" when there is no reference.
inline void PrintFigure(const std::string& name, const std::string& ours,
                        const std::string& reference, double dRatio, const std::string& goal) {
  char ratio[32] = "-";
  if (dRatio > 0) snprintf(ratio, sizeof(ratio), "%.2f", dRatio);
  printf("FIGURE %s|%s|%s|%s|%s\n", name.c_str(), ours.c_str(), reference.c_str(), ratio,
         goal.c_str());
  fflush(stdout);
}

// A time figure: at least as fast as the reference (ratio >= 1.0) as the goal unless told
// otherwise.
inline void PrintTimeFigure(const std::string& name, const CPairTiming& timing,
                            const std::string& referenceName, const std::string& goal = ">= 1.0") {
  PrintFigure(name, FormatSeconds(timing.dOurs),
              referenceName + " " + FormatSeconds(timing.dReference),
              timing.dReference / timing.dOurs, goal);
}
