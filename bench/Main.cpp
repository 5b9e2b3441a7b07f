/*
 * Runs the rows named on the command line, or the whole table if there are no names, and succeeds
 * only if each chosen row holds. `run` looks up the names first and then forks a child for each
 * row. The child measures in `holds`, and its exit status carries the verdict back to the parent,
 * which collects the names of the rows that missed.
 */
#include "Rows.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Halmora::Bench {
namespace {

struct Row {
    std::string name;
    void (*measure)(Report&);
    std::string title;
};

const std::vector<Row> rows = {
    {"cpu", measureChainCpu, "a 256 MiB file; CPU against bare hashing, compression, cipher and MAC"},
    {"memory", measureChainMemory, "a 1 GiB file and a store on disk; peak memory against idle"},
    {"idle", measureIdlePush, "10,000 old files of 4 KiB in 100 folders; CPU against a walk that stats each"},
    {"scaling", measureScaling, "CPU for 20,000 files of 4 KiB against 10,000"},
    {"change", measureOneChange, "one changed file, 100 files to a folder; CPU among 10,000 against 100"},
    {"deletions", measureScatteredDeletions,
     "one deleted file in each of 100 folders; CPU beside 1,500 untouched folders against beside none"},
    {"reported", measureDeletionsOneByOne,
     "deletions in one folder that the store reports one by one; CPU for 2,000 against 500"},
    {"depth", measureDepth, "2,000 files along a chain of 50 folders; CPU of their pull against one folder"},
    {"small", measureSmallTransfer, "a 4 KiB file over loopback HTTPS; time against a bare libcurl request"},
    {"large", measureLargeTransfer, "a 4 MiB file over loopback HTTPS; speed against the cap"}};

bool holds(const Row& row)
{
    Report::printNote('\n' + row.name + ": " + row.title);
    try {
        Report report;
        row.measure(report);
        return report.allHold();
    } catch (const std::exception& error) {
        // A failed `require` ends up here, so it costs this row alone and the next ones still run.
        Report::printNote(std::string("  FAILED: ") + error.what());
        return false;
    }
}

/// In a process of its own, no row profits from the memory that another has freed.
bool holdsInChildProcess(const Row& row)
{
    const pid_t child = ::fork();
    // The child must exit here. If it returned, it would go on with the loop in `run` and measure
    // the remaining rows a second time.
    if (child == 0)
        std::exit(holds(row) ? EXIT_SUCCESS : EXIT_FAILURE);
    int status = 0;
    // A status of 0 means a normal exit with success. A child that was killed by a signal leaves
    // another value and counts as a miss, and so does a fork that failed with -1.
    return child > 0 && ::waitpid(child, &status, 0) == child && status == 0;
}

int run(const std::vector<std::string>& names)
{
    std::vector<Row> chosen = names.empty() ? rows : std::vector<Row>();
    for (const std::string& name : names) {
        const auto found = std::ranges::find(rows, name, &Row::name);
        // The names are checked before the first measurement, so a typo in the last one doesn't
        // cost the time of the rows before it.
        if (found == rows.end()) {
            std::cerr << "There is no row \"" << name << "\". The rows are:\n";
            for (const Row& row : rows)
                std::cerr << "  " << row.name << ": " << row.title << '\n';
            return EXIT_FAILURE;
        }
        // Keeps the order of the command line, and a name given twice is measured twice.
        chosen.push_back(*found);
    }

    Report::printHeader();
    std::string missed;
    for (const Row& row : chosen) {
        if (!holdsInChildProcess(row))
            missed += ' ' + row.name;
    }
    Report::printNote(missed.empty() ? "\nEvery row holds." : "\nNot reached:" + missed);
    return missed.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace
} // namespace Halmora::Bench

int main(int count, char** arguments)
{
    // Leaves out the program's own name. Without further arguments the range is empty, which
    // chooses the whole table.
    return Halmora::Bench::run({arguments + 1, arguments + count});
}
