/*
 * Measures the CPU time of pushes and pulls over many small files, between a writer and a reader
 * that share one simulated world. `Caskel` and `Scattered` each hold such a pair and time single
 * steps on it. A row runs a step on two of them that differ in size, or against a bare walk
 * through the folder, and reports the ratio. The steps build on one another: a file must be pushed
 * before it can be pulled, and `timed` checks that enough calls reached the store.
 */
#include "Content.h"
#include "Rows.h"
#include "support/Sync/Machines.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Halmora::Bench {
namespace {

using Testing::Call;
using Testing::Machine;

constexpr std::size_t fileSize = 4 * kibibyte;
constexpr int manyFiles = 10'000;
constexpr int manyFolders = 100;

/// The folders that a pull takes one file out of, and those that it leaves as they are.
constexpr int touchedFolders = 100;
constexpr int untouchedFolders = 1'500;

constexpr double idleLimit = 10;
// Twice the files at a cost in proportion give a ratio of 2, and a quadratic cost would give 4.
constexpr double scalingLimit = 2.3;
// The larger side has 100 times the files, so a cost that grew with their number would go far
// beyond this.
constexpr double oneChangeLimit = 2;
constexpr double scatteredDeletionLimit = 2;

constexpr int idleRuns = 10;
/// The first run also pays for memory that the system has never used.
constexpr int scalingRuns = 2;
constexpr int oneChangeRuns = 200;
constexpr int scatteredDeletionRuns = 3;

/// Each synced file waits for the disk several times, which would stretch these rows to many minutes.
void keepFoldersInMemory()
{
    ::setenv("TMPDIR", "/dev/shm", 0);
    // Prints the path that is really in use, because the 0 passed to `setenv` leaves a TMPDIR
    // alone that is already set.
    Report::printNote("  (folders and local logs are in " + std::filesystem::temp_directory_path().string() +
                      "; TMPDIR moves them)");
}

/// Two machines with the real thread pool. The first has files that it hasn't pushed yet.
class Caskel {
public:
    // Expects from 1 to `files` folders. With none, the remainder in `folderOf` would divide by
    // zero, and with more than there are files some folders would never exist, though the steps
    // count on a call for each.
    Caskel(int files, int folders) : files(files), folders(folders)
    {
        for (int number = 0; number < files; ++number)
            writer.write(pathOf(number), randomContent(fileSize));
    }

    double firstPush()
    {
        // Counts a call for each file, each folder and the directory above them: 10,000 files in
        // 100 folders make at least 10,101.
        return timed(writer, Call::Upload, files + folders + 1, [&] { writer.push(); });
    }

    double firstPull()
    {
        // Needs `firstPush` before it, or there would be nothing to download and `timed` would
        // throw.
        return timed(reader, Call::Download, files + folders + 1, [&] { reader.pullAll(); });
    }

    double idlePush()
    {
        // A minimum of 0 checks nothing here. `measureIdlePush` looks at `requestCount` instead.
        return timed(writer, Call::Upload, 0, [&] { writer.push(); });
    }

    double deleteEverything()
    {
        // The folders are removed before the clock starts, so the push alone is timed. Nothing
        // puts them back, which makes this the last step for a caskel.
        for (int number = 0; number < folders; ++number)
            writer.remove(folderOf(number));
        return timed(writer, Call::Delete, files + folders, [&] { writer.push(); });
    }

    double pushOneChange()
    {
        // Takes the same file in each run, number 5,000 of 10,000, for example, and gives it fresh
        // random bytes, so there is a change to push. The write itself isn't timed.
        const std::string path = pathOf(files / 2);
        writer.write(path, randomContent(fileSize));
        return timed(writer, Call::Upload, 1, [&] {
            writer.hint(path);
            writer.pushAllHints();
        });
    }

    double pullOneChange()
    {
        // Needs a change that was pushed since the last pull, so it follows `pushOneChange`.
        return timed(reader, Call::Download, 1, [&] { reader.pullAll(); });
    }

    std::filesystem::path folder() const { return writer.folder(); }
    /// Of the step that was timed last.
    std::size_t requestCount() const { return requests.size(); }

private:
    // Spreads the files in turn: with 100 folders, files 7 and 107 both go into folder 7.
    std::string folderOf(int number) const { return "folder " + std::to_string(number % folders); }
    std::string pathOf(int number) const
    {
        return folderOf(number) + "/document " + std::to_string(number) + ".dat";
    }

    double timed(Machine& machine, Call call, int leastCalls, const Work& work)
    {
        const double seconds = cpuSeconds(work);
        requests = machine.store->takeCalls();
        // A step that did nothing would look very fast, so the calls are counted, after the clock
        // has stopped. This is a lower bound, and extra calls pass.
        require(std::ranges::count(requests, call) >= leastCalls, "every object is transferred");
        return seconds;
    }

    const int files;
    const int folders;
    // Must stay above the two machines, which are references to what `world` creates.
    Testing::World world{Testing::EmptyEtag::CreateOnly, Testing::Jobs::OnThreads};
    Machine& writer = world.addMachine();
    Machine& reader = world.addMachine();
    std::vector<Call> requests;
};

/// Folders of two files, beside folders of one that no pull touches.
class Scattered {
public:
    explicit Scattered(int untouched)
    {
        for (int folder = 0; folder < touchedFolders; ++folder) {
            writer.write(keptPath(folder), randomContent(fileSize));
            writer.write(deletedPath(folder), randomContent(fileSize));
        }
        for (int folder = 0; folder < untouched; ++folder)
            writer.write("untouched " + std::to_string(folder) + "/document.dat", randomContent(fileSize));
        // Brings both machines level, so that the first timed pull finds the deletions and no
        // other change.
        writer.push();
        reader.pullAll();
    }

    /// The pull that takes one file out of each touched folder.
    double pullDeletions()
    {
        for (int folder = 0; folder < touchedFolders; ++folder)
            writer.remove(deletedPath(folder));
        writer.push();
        // Drops the record of earlier pulls, so that the count below covers the timed one.
        reader.store->takeCalls();
        const double seconds = cpuSeconds([&] { reader.pullAll(); });
        require(std::ranges::count(reader.store->takeCalls(), Call::Download) >= touchedFolders,
                "every touched folder is downloaded");
        require(!std::filesystem::exists(reader.folder() / deletedPath(0)), "the deleted files are gone");

        // Puts the deleted files back and levels both machines again, outside the timing. Each run
        // therefore starts with two files in each touched folder.
        for (int folder = 0; folder < touchedFolders; ++folder)
            writer.write(deletedPath(folder), randomContent(fileSize));
        writer.push();
        reader.pullAll();
        return seconds;
    }

private:
    static std::string keptPath(int folder) { return "touched " + std::to_string(folder) + "/kept.dat"; }
    static std::string deletedPath(int folder)
    {
        return "touched " + std::to_string(folder) + "/deleted.dat";
    }

    Testing::World world{Testing::EmptyEtag::CreateOnly, Testing::Jobs::OnThreads};
    Machine& writer = world.addMachine();
    Machine& reader = world.addMachine();
};

/// The cheapest walk there is: no path is built, and nothing is kept. Returns the number of files.
int statEachFile(int parent, const char* name)
{
    // `fdopendir` takes over the descriptor, so `closedir` closes it as well. If the folder can't
    // be opened, -1 is passed on, the result is null and `require` throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(
        ::fdopendir(::openat(parent, name, O_RDONLY | O_DIRECTORY)), ::closedir);
    require(directory != nullptr, "the folder can be read");

    int files = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        struct stat status = {};
        // Leaves out names that start with a dot. Among them are "." and "..", which would make
        // the recursion endless. A symbolic link isn't followed and counts as one file.
        if (entry->d_name[0] != '.' &&
            ::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            files += S_ISDIR(status.st_mode) ? statEachFile(::dirfd(directory.get()), entry->d_name) : 1;
    }
    return files;
}

using Step = double (Caskel::*)();

// Runs the step on both sides in turn. The best time is kept for each side by itself, so the two
// may come from different runs.
Comparison bestOf(int runs, Step step, Caskel& measured, Caskel& baseline)
{
    Comparison best;
    for (int run = 0; run < runs; ++run)
        best.keepBest({(measured.*step)(), (baseline.*step)()});
    return best;
}

void compareWithHalf(Report& report, int folders, const std::string& layout)
{
    Comparison firstPush, firstPull, idlePush, deletion;
    for (int run = 0; run < scalingRuns; ++run) {
        // Each run needs a new pair, since a first push can happen only once. The steps below keep
        // their order: the pull and the idle push need the files in the store, and the deletion
        // leaves nothing for another step.
        Caskel whole(2 * manyFiles, folders);
        Caskel half(manyFiles, folders);
        firstPush.keepBest(bestOf(1, &Caskel::firstPush, whole, half));
        firstPull.keepBest(bestOf(1, &Caskel::firstPull, whole, half));
        idlePush.keepBest(bestOf(idleRuns, &Caskel::idlePush, whole, half));
        deletion.keepBest(bestOf(1, &Caskel::deleteEverything, whole, half));
    }
    report.addRatio("first push, " + layout, firstPush, scalingLimit);
    report.addRatio("first pull, " + layout, firstPull, scalingLimit);
    report.addRatio("push with no change, " + layout, idlePush, scalingLimit);
    report.addRatio("deleting everything, " + layout, deletion, scalingLimit);
}

} // namespace

void measureIdlePush(Report& report)
{
    keepFoldersInMemory();
    Caskel caskel(manyFiles, manyFolders);
    caskel.firstPush();

    const auto walk = [root = caskel.folder()] {
        // The count makes sure that the baseline did all of its work: a walk that missed a folder
        // would look too cheap and make the push look worse.
        require(statEachFile(AT_FDCWD, root.c_str()) == manyFiles, "the walk sees every file");
    };
    Comparison best;
    std::size_t requests = 0;
    for (int run = 0; run < idleRuns; ++run) {
        best.keepBest({caskel.idlePush(), cpuSeconds(walk)});
        // Adds up the requests of all ten runs, so that a single one in any of them misses the
        // row.
        requests += caskel.requestCount();
    }
    report.addRatio("push with no change", best, idleLimit);
    report.add({"its requests", std::to_string(requests), "", "", "none"}, requests == 0);
}

void measureScaling(Report& report)
{
    keepFoldersInMemory();
    compareWithHalf(report, manyFolders, "100 folders");
    // Here one folder holds 20,000 files against 10,000. With 100 folders it is 200 against 100,
    // where a cost that grows faster than the size of a folder would show less.
    compareWithHalf(report, 1, "one folder");
}

void measureOneChange(Report& report)
{
    keepFoldersInMemory();
    Caskel many(manyFiles, manyFolders);
    // 100 files in one folder, as many as each folder of the large side has. The folder that
    // changes is thus equally full on both sides, and the number of files elsewhere makes the
    // difference.
    Caskel few(manyFiles / manyFolders, 1);
    for (Caskel* caskel : {&many, &few}) {
        caskel->firstPush();
        caskel->firstPull();
    }

    // The mean, not the best: the process's clock lags behind a worker that is still running, and over so
    // short a time the best run is merely the one in which it lagged most.
    Comparison push, pull;
    for (int run = 0; run < oneChangeRuns; ++run) {
        // Adding a 200th of each time gives the mean at the end. The pulls come after the pushes
        // because they fetch the change just made.
        push.measured += many.pushOneChange() / oneChangeRuns;
        push.baseline += few.pushOneChange() / oneChangeRuns;
        pull.measured += many.pullOneChange() / oneChangeRuns;
        pull.baseline += few.pullOneChange() / oneChangeRuns;
    }
    report.addRatio("hinted push", push, oneChangeLimit);
    report.addRatio("pull", pull, oneChangeLimit);
}

void measureScatteredDeletions(Report& report)
{
    keepFoldersInMemory();
    // Both sides lose one file in each of the same 100 folders, so the ratio shows what the 1,500
    // others add.
    Scattered beside(untouchedFolders);
    Scattered alone(0);
    Comparison best;
    for (int run = 0; run < scatteredDeletionRuns; ++run)
        best.keepBest({beside.pullDeletions(), alone.pullDeletions()});
    report.addRatio("pull of the deletions", best, scatteredDeletionLimit);
}

} // namespace Halmora::Bench
