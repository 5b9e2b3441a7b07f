#pragma once

#include "Measure.h"

namespace Halmora::Bench {

/// The table on standard output. Each line is printed as soon as it is known.
class Report {
public:
    struct Line {
        std::string work;
        std::string measured;
        std::string baseline;
        std::string result;
        std::string limit;
    };

    static void printHeader();
    static void printNote(const std::string& text);

    void add(const Line& line, bool holds);
    /// Of two times, the first may be at most `limit` times the second.
    void addRatio(const std::string& work, const Comparison& seconds, double limit);

    bool allHold() const { return !missed; }

private:
    bool missed = false;
};

/// "12.50 ms" for (12.5, 2, " ms").
std::string figure(double value, int decimals, const std::string& unit);

} // namespace Halmora::Bench
