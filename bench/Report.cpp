#include "Report.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace Halmora::Bench {
namespace {

void print(const Report::Line& line, const char* verdict)
{
    std::printf("  %-34s %11s %11s %10s %12s  %s\n", line.work.c_str(), line.measured.c_str(),
                line.baseline.c_str(), line.result.c_str(), line.limit.c_str(), verdict);
    std::fflush(stdout);
}

std::string duration(double seconds)
{
    return seconds < 1 ? figure(seconds * 1000, 1, " ms") : figure(seconds, 2, " s");
}

} // namespace

void Report::printHeader()
{
    print({"work", "measured", "baseline", "result", "limit"}, "verdict");
}

void Report::printNote(const std::string& text)
{
    std::puts(text.c_str());
    std::fflush(stdout);
}

void Report::add(const Line& line, bool holds)
{
    missed = missed || !holds;
    print(line, holds ? "holds" : "MISSED");
}

void Report::addRatio(const std::string& work, const Comparison& seconds, double limit)
{
    const double ratio = seconds.measured / seconds.baseline;
    add({work, duration(seconds.measured), duration(seconds.baseline), figure(ratio, 2, " x"),
         "<= " + figure(limit, 2, " x")},
        ratio <= limit);
}

std::string figure(double value, int decimals, const std::string& unit)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value << unit;
    return text.str();
}

} // namespace Halmora::Bench
