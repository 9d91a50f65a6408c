// How the kernel benchmarks time their work: the thread's processor time, so that other programs
// on the machine count as little as they can, over many rounds, reporting the best round and the
// median, since other work only ever slows a round down.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double ThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double best;
    double median;
};

// `prepare` runs untimed before each round; a first untimed run warms the caches and the
// run-time choice of the vector path.
template <typename Work, typename Prepare>
Timing Time(int rounds, Work work, Prepare prepare)
{
    std::vector<double> times;
    prepare();
    work();
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const double start = ThreadMilliseconds();
        work();
        times.push_back(ThreadMilliseconds() - start);
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

template <typename Work>
Timing Time(int rounds, Work work)
{
    return Time(rounds, work, [] {});
}

}  // namespace bench
