#pragma once

// The time stamps a timed start-up prints ("marca <stage> <ns>", CLOCK_MONOTONIC), read by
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
