#pragma once

#include "Sync/Disk/LocalFileSystem.h"
#include "Util/HalmoraError.h"

#include <atomic>
#include <mutex>
#include <set>

namespace Halmora::Testing {

/// What a disk refuses, as it would to a user without the rights, to a file that another program holds open,
/// or on a volume that can't hold some names. Paths are relative to the root, without a "/" at either end.
/// Any thread may change it while disks use it.
class DiskRules {
public:
    enum Refusal {
        /// The file's content can't be read.
        Read,
        /// The file can't be opened, but its digest can be had.
        Open,
        /// The file breaks off after its first block is read, as on a failing drive.
        ReadMidway,
        /// The folder can't be listed, but what is in it can be reached.
        List,
        /// Nothing in the folder can be examined or reached.
        Search,
        /// Nothing can be made, replaced or removed in the folder.
        Write,
        /// What is written to a file made in the folder breaks off after its first block, as on a full disk.
        WriteMidway
    };

    void refuse(Refusal refusal, std::string path)
    {
        const std::lock_guard lock(mutex);
        rules.insert({refusal, std::move(path)});
    }
    void lift()
    {
        const std::lock_guard lock(mutex);
        rules.clear();
    }
    /// Names with any of these characters can't be made, as on vfat and exFAT.
    void refuseNamesWith(std::wstring characters)
    {
        const std::lock_guard lock(mutex);
        refusedCharacters = std::move(characters);
    }

    bool refuses(Refusal refusal, const std::wstring& path) const
    {
        const std::lock_guard lock(mutex);
        const std::string trimmed = StringHelper::toUtf8Lossy(StringHelper::trimSlashes(path));
        return rules.contains({refusal, trimmed});
    }
    /// What lies below a folder that can't be searched can't be reached at all.
    bool isUnreachable(const std::wstring& path) const
    {
        const std::lock_guard lock(mutex);
        const std::string trimmed = StringHelper::toUtf8Lossy(StringHelper::trimSlashes(path));
        for (const auto& [kind, ruled] : rules) {
            if (kind == Search && trimmed.starts_with(ruled + '/'))
                return true;
        }
        return false;
    }
    bool refusesName(const std::wstring& path) const
    {
        const std::lock_guard lock(mutex);
        return !refusedCharacters.empty() && path.find_first_of(refusedCharacters) != std::wstring::npos;
    }
    /// Whether what is made at the path is refused: its name, or its folder.
    bool refusesToMake(const std::wstring& path) const
    {
        const std::wstring trimmed = StringHelper::trimSlashes(path);
        const std::size_t slash = trimmed.rfind(L'/');
        const std::wstring folder = slash == std::wstring::npos ? L"" : trimmed.substr(0, slash);
        return refusesName(path) || refuses(Write, folder) || refuses(Search, folder) ||
               isUnreachable(trimmed);
    }

    /// How often the content of each path was asked for.
    std::map<std::string, int> reads() const
    {
        const std::lock_guard lock(mutex);
        return readCounts;
    }
    void countRead(const std::wstring& path)
    {
        const std::lock_guard lock(mutex);
        ++readCounts[StringHelper::toUtf8Lossy(StringHelper::trimSlashes(path))];
    }

private:
    mutable std::mutex mutex;
    std::set<std::pair<Refusal, std::string>> rules;
    std::wstring refusedCharacters;
    std::map<std::string, int> readCounts;
};

class RefusingDisk final : public Simple::LocalFileSystem {
public:
    using Path = const std::wstring&;

    RefusingDisk(std::wstring root, std::shared_ptr<DiskRules> rules)
        : LocalFileSystem(std::move(root)), rules(std::move(rules))
    {}

    EntryStatus getStatus(Path path) const override
    {
        check(rules->isUnreachable(path));
        return LocalFileSystem::getStatus(path);
    }
    std::vector<EntryStatus> getStatusesOnTheWay(Path path) const override
    {
        check(rules->isUnreachable(path));
        return LocalFileSystem::getStatusesOnTheWay(path);
    }
    std::string computeFileHash(Path path) const override
    {
        rules->countRead(path);
        check(rules->refuses(DiskRules::Read, path) || rules->isUnreachable(path));
        return LocalFileSystem::computeFileHash(path);
    }
    std::optional<std::vector<Strategy::DirectoryEntry>> getChildren(Path path) const override
    {
        if (rules->refuses(DiskRules::List, path) || rules->refuses(DiskRules::Search, path))
            return std::nullopt;
        return LocalFileSystem::getChildren(path);
    }
    std::unique_ptr<CryptoPP::Source>
    buildSource(Path path, std::unique_ptr<BufferedTransformation> attachment) const override
    {
        if (rules->refuses(DiskRules::Read, path) || rules->refuses(DiskRules::Open, path) ||
            rules->isUnreachable(path))
            return nullptr;
        if (rules->refuses(DiskRules::ReadMidway, path))
            attachment = std::make_unique<BreakingFilter>(attachment.release());
        return LocalFileSystem::buildSource(path, std::move(attachment));
    }
    std::unique_ptr<CryptoPP::Sink> buildSink(Path path) override
    {
        if (rules->refusesToMake(path))
            return nullptr;
        auto sink = LocalFileSystem::buildSink(path);
        const std::wstring trimmed = StringHelper::trimSlashes(path);
        const std::wstring folder = trimmed.substr(0, std::min(trimmed.rfind(L'/'), trimmed.size()));
        if (sink && rules->refuses(DiskRules::WriteMidway, folder))
            return std::make_unique<BreakingSink>(std::move(sink));
        return sink;
    }
    bool move(Path from, Path to) override { return replace(from, to, EntryStatus()); }
    bool replace(Path from, Path to, const EntryStatus& expected) override
    {
        return !rules->refusesToMake(from) && !rules->refusesToMake(to) &&
               LocalFileSystem::replace(from, to, expected);
    }
    bool remove(Path path) override { return !rules->refusesToMake(path) && LocalFileSystem::remove(path); }
    bool createDirectories(Path path) override
    {
        const std::wstring made = path.substr(0, std::min(path.rfind(L'/'), path.size()));
        return !(rules->refusesToMake(made) && !LocalFileSystem::isDirectory(made)) &&
               LocalFileSystem::createDirectories(path);
    }
    bool createParentDirectories(Path path) override
    {
        return path.find(L'/') != std::wstring::npos && createDirectories(path);
    }

private:
    /// Passes the first block on, and then fails as the disk would.
    class BreakingFilter final : public CryptoPP::Bufferless<CryptoPP::Filter> {
    public:
        explicit BreakingFilter(BufferedTransformation* attachment) { Detach(attachment); }

        std::size_t Put2(const byte* data, std::size_t size, int messageEnd, bool blocking) override
        {
            check(std::exchange(passed, true));
            return Output(0, data, size, messageEnd, blocking);
        }

    private:
        bool passed = false;
    };

    /// Takes the first block, and then fails as a full disk would.
    class BreakingSink final : public CryptoPP::Sink {
    public:
        explicit BreakingSink(std::unique_ptr<CryptoPP::Sink> sink) : sink(std::move(sink)) {}

        std::size_t Put2(const byte* data, std::size_t size, int messageEnd, bool blocking) override
        {
            check(std::exchange(passed, true));
            return sink->Put2(data, size, messageEnd, blocking);
        }
        bool IsolatedFlush(bool hardFlush, bool blocking) override
        {
            return sink->IsolatedFlush(hardFlush, blocking);
        }

    private:
        std::unique_ptr<CryptoPP::Sink> sink;
        bool passed = false;
    };

    static void check(bool refused)
    {
        if (refused)
            throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("Description", "Refused by the test");
    }

    const std::shared_ptr<DiskRules> rules;
};

} // namespace Halmora::Testing
