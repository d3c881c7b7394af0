#pragma once

// Median, minimum and maximum of a series of measurements.
#include <algorithm>
#include <vector>

struct Resumen {
    double mediana = 0;
    double minimo = 0;
    double maximo = 0;
};

inline Resumen resumir(std::vector<double> v) {
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double mediana = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {mediana, v.front(), v.back()};
}
