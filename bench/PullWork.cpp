#include "Content.h"
#include "Rows.h"
#include "support/Sync/Machines.h"

#include <algorithm>
#include <cstdlib>

namespace Halmora::Bench {
namespace {

using Testing::Call;
using Testing::Machine;

constexpr std::size_t fileSize = 4 * kibibyte;

/// Deletions that reach the store while the listing that leaves them out is lost, so that a pull hears of
/// each on its own.
constexpr int fewDeletions = 500;
constexpr int deletionFactor = 4;
/// Of the ratio that the work alone would give.
constexpr double linearMargin = 1.5;

constexpr int deepFiles = 2'000;
constexpr int chainLength = 50;
constexpr double depthLimit = 1.5;
constexpr int deepRuns = 2;

/// Each synced file waits for the disk several times, which would stretch these rows to many minutes.
void keepFoldersInMemory()
{
    ::setenv("TMPDIR", "/dev/shm", 0);
}

/// Two machines with the real thread pool. The first has pushed its files, and the second has yet to pull.
class Synced {
public:
    explicit Synced(const std::vector<std::string>& paths) : paths(paths)
    {
        for (const std::string& path : paths)
            writer.write(path, randomContent(fileSize));
        pushSeconds = cpuSeconds([&] { writer.push(); });
    }

    /// Of the first push, which the constructor made.
    double firstPush() const { return pushSeconds; }

    double firstPull()
    {
        const double seconds = cpuSeconds([&] { reader.pullAll(); });
        const Testing::Tree pulled = reader.tree();
        require(std::ranges::all_of(paths, [&](const std::string& path) { return pulled.contains(path); }),
                "every file is pulled");
        return seconds;
    }

    /// The pull that learns of each deletion from the store's report of it alone.
    double pullDeletionsOneByOne()
    {
        reader.pullAll();
        for (const std::string& path : paths)
            writer.remove(path);
        writer.store->failNext(Call::Upload);
        writer.push();
        require(std::ranges::count(writer.store->takeCalls(), Call::Delete) ==
                    static_cast<std::ptrdiff_t>(paths.size()),
                "every file is deleted in the store, and only the listing is lost");

        const double seconds = cpuSeconds([&] { reader.pullAll(); });
        require(std::ranges::none_of(
                    paths,
                    [&](const std::string& path) { return std::filesystem::exists(reader.folder() / path); }),
                "the deleted files are gone");
        return seconds;
    }

private:
    const std::vector<std::string> paths;
    double pushSeconds = 0;
    Testing::World world{Testing::EmptyEtag::CreateOnly, Testing::Jobs::OnThreads};
    Machine& writer = world.addMachine();
    Machine& reader = world.addMachine();
};

std::vector<std::string> filesInOneFolder(int count)
{
    std::vector<std::string> paths;
    for (int number = 0; number < count; ++number)
        paths.push_back("folder/document " + std::to_string(number) + ".dat");
    return paths;
}

/// An equal share of the files in each folder of the chain.
std::vector<std::string> filesAlongAChain(int count, int length)
{
    std::vector<std::string> folders;
    std::string folder;
    for (int depth = 0; depth < length; ++depth)
        folders.push_back(folder += "level " + std::to_string(depth) + "/");

    std::vector<std::string> paths;
    for (int number = 0; number < count; ++number)
        paths.push_back(folders[static_cast<std::size_t>(number * length / count)] + "document " +
                        std::to_string(number) + ".dat");
    return paths;
}

} // namespace

void measureDeletionsOneByOne(Report& report)
{
    keepFoldersInMemory();
    Synced many(filesInOneFolder(deletionFactor * fewDeletions));
    Synced few(filesInOneFolder(fewDeletions));
    report.addRatio("pull of deletions, 4N against N",
                    {many.pullDeletionsOneByOne(), few.pullDeletionsOneByOne()},
                    linearMargin * deletionFactor);
}

void measureDepth(Report& report)
{
    keepFoldersInMemory();
    Comparison push, pull;
    for (int run = 0; run < deepRuns; ++run) {
        Synced deep(filesAlongAChain(deepFiles, chainLength));
        Synced flat(filesInOneFolder(deepFiles));
        push.keepBest({deep.firstPush(), flat.firstPush()});
        pull.keepBest({deep.firstPull(), flat.firstPull()});
    }
    report.addRatio("first push, chain against folder", push, depthLimit);
    report.addRatio("first pull, chain against folder", pull, depthLimit);
}

} // namespace Halmora::Bench
