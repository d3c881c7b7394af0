#pragma once

// The time stamps a timed start-up prints ("marca <stage> <ns>", CLOCK_MONOTONIC), and the CPU
// time it has used by its first frame ("cpu <ns>", all threads, user and system), read by
// bench_arranque from both the program's start-up and the empty window's.
#include <QtGlobal>

#include <cstdio>
#include <ctime>

inline qint64 ahoraNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline void marca(const char* etapa, qint64 ns) {
    std::printf("marca %s %lld\n", etapa, static_cast<long long>(ns));
    std::fflush(stdout);
}

inline void marcaCPU() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    std::printf("cpu %lld\n", static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec);
    std::fflush(stdout);
}
