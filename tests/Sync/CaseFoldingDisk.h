#pragma once

#include "Sync/Disk/LocalFileSystem.h"
#include "Util/StringHelper.h"

#include <functional>
#include <mutex>
#include <set>

namespace Halmora::Testing {

/// Which letters a volume folds. Each folds A to Z and the Latin-1 letters; ext4 and f2fs, in their
/// case-folding folders, fold all of Unicode, where the Kelvin sign is a capital k.
enum class Folding {
    Latin1,
    Unicode
};

inline std::wstring fold(std::wstring_view name, Folding folding)
{
    std::wstring folded = StringHelper::toLower(name);
    for (wchar_t& c : folded) {
        if (c >= L'\u00C0' && c <= L'\u00DE' && c != L'\u00D7')
            c += L'\u00E0' - L'\u00C0';
        else if (folding == Folding::Unicode && c == L'\u212A')
            c = L'k';
        else if (folding == Folding::Unicode && c == L'\u212B')
            c = L'\u00E5';
    }
    return folded;
}

/// A volume that ignores letter case, as vfat, exFAT and NTFS do: a name is found in any case, and what is
/// made keeps the case in which it was written.
class CaseFoldingDisk final : public Simple::LocalFileSystem {
public:
    using Path = const std::wstring&;

    explicit CaseFoldingDisk(std::wstring root, Folding folding = Folding::Latin1)
        : LocalFileSystem(std::move(root)), folding(folding)
    {}

    EntryStatus getStatus(Path path) const override { return LocalFileSystem::getStatus(find(path)); }
    std::vector<EntryStatus> getStatusesOnTheWay(Path path) const override
    {
        return LocalFileSystem::getStatusesOnTheWay(find(path));
    }
    bool exists(Path path) const override { return LocalFileSystem::exists(find(path)); }
    bool isDirectory(Path path) const override { return LocalFileSystem::isDirectory(find(path)); }
    bool isFile(Path path) const override { return LocalFileSystem::isFile(find(path)); }
    std::uint64_t getFileSize(Path path) const override { return LocalFileSystem::getFileSize(find(path)); }
    std::int64_t getLastWriteTime(Path path) const override
    {
        return LocalFileSystem::getLastWriteTime(find(path));
    }
    void setLastWriteTime(Path path, std::int64_t time) override
    {
        LocalFileSystem::setLastWriteTime(find(path), time);
    }
    std::string computeFileHash(Path path) const override
    {
        return LocalFileSystem::computeFileHash(find(path));
    }
    std::optional<std::vector<Strategy::DirectoryEntry>> getChildren(Path path) const override
    {
        return list(path);
    }
    std::unique_ptr<CryptoPP::Source>
    buildSource(Path path, std::unique_ptr<BufferedTransformation> attachment) const override
    {
        return LocalFileSystem::buildSource(find(path), std::move(attachment));
    }
    std::unique_ptr<CryptoPP::Sink> buildSink(Path path) override
    {
        clearWayTo(parentOf(path));
        return LocalFileSystem::buildSink(find(path));
    }
    bool move(Path from, Path to) override
    {
        clearWayTo(parentOf(to));
        if (isConflictName(to))
            tellSetAside(from);
        return LocalFileSystem::move(find(from), find(to));
    }
    bool replace(Path from, Path to, const EntryStatus& expected) override
    {
        clearWayTo(parentOf(to));
        return LocalFileSystem::replace(find(from), find(to), expected);
    }
    bool remove(Path path) override { return LocalFileSystem::remove(find(path)); }
    bool permamentlyRemove(Path path) override { return LocalFileSystem::permamentlyRemove(find(path)); }
    bool createDirectories(Path path) override
    {
        clearWayTo(path.substr(0, std::min(path.rfind(L'/'), path.size())));
        return LocalFileSystem::createDirectories(find(path));
    }
    bool createParentDirectories(Path path) override
    {
        return path.find(L'/') != std::wstring::npos && createDirectories(path);
    }
    /// The first number that no spelling of the name has taken. The name keeps the case in which it was asked
    /// for, as the volume has no other to give it.
    std::wstring makeConflictName(Path path) const override
    {
        const std::wstring_view trimmed = std::wstring_view(path).substr(0, path.find_last_not_of(L'/') + 1);
        const std::size_t slash = trimmed.rfind(L'/');
        const std::wstring spelt =
            slash == std::wstring_view::npos
                ? std::wstring(trimmed)
                : find(std::wstring(trimmed.substr(0, slash))) + std::wstring(trimmed.substr(slash));
        std::wstring name = LocalFileSystem::makeConflictName(spelt);
        while (LocalFileSystem::exists(find(name))) {
            const std::size_t begin = name.rfind(L" - ") + 3;
            const std::size_t end = name.find_first_not_of(L"0123456789", begin);
            const std::size_t count = (end == std::wstring::npos ? name.size() : end) - begin;
            name.replace(begin, count, std::to_wstring(std::stoul(name.substr(begin, count)) + 1));
        }
        const std::lock_guard lock(mutex);
        conflictNames.insert(name);
        return name;
    }

    /// Told, with the path as the engine spells it, of each entry outside the hidden folder just before it
    /// moves to a conflict name. Set before the disk is used.
    std::function<void(const std::wstring& path)> onSetAside;

    /// A folder that can be searched but not read, as after a change of its permissions, or while no file
    /// handle is left.
    void setUnreadable(std::wstring path)
    {
        const std::lock_guard lock(mutex);
        unreadable = std::move(path);
    }

private:
    std::optional<std::vector<Strategy::DirectoryEntry>> list(Path path) const
    {
        const std::wstring found = find(path);
        std::wstring_view folder = found;
        while (folder.starts_with(L'/'))
            folder.remove_prefix(1);
        while (folder.ends_with(L'/'))
            folder.remove_suffix(1);
        const std::lock_guard lock(mutex);
        if (!unreadable.empty() && fold(folder, folding) == fold(unreadable, folding))
            return std::nullopt;
        return LocalFileSystem::getChildren(found);
    }

    static std::wstring parentOf(std::wstring_view path)
    {
        while (path.ends_with(L'/'))
            path.remove_suffix(1);
        return std::wstring(path.substr(0, std::min(path.rfind(L'/'), path.size())));
    }

    /// Moves what is where a folder of the path belongs to a conflict name, as the disk beneath would, but to
    /// one that no spelling holds; the folder then takes the case in which it is asked for.
    void clearWayTo(std::wstring_view folder)
    {
        for (std::size_t end = 0; end < folder.size(); ++end) {
            end = std::min(folder.find(L'/', end), folder.size());
            const std::wstring ancestor(folder.substr(0, end));
            if (ancestor.empty() || ancestor.ends_with(L'/'))
                continue;
            try {
                const std::wstring found = find(ancestor);
                const Strategy::EntryKind kind = LocalFileSystem::getStatus(found).kind;
                if (kind == Strategy::EntryKind::Missing)
                    return;
                if (kind != Strategy::EntryKind::Directory) {
                    tellSetAside(ancestor);
                    LocalFileSystem::move(found, makeConflictName(ancestor));
                }
            } catch (const std::exception&) {
                // What the volume can't tell, the call that follows fails on.
                return;
            }
        }
    }

    bool isConflictName(Path path) const
    {
        const std::lock_guard lock(mutex);
        return conflictNames.contains(path);
    }

    void tellSetAside(const std::wstring& path) const
    {
        if (onSetAside && fold(StringHelper::trimSlashes(path), folding).find(Strategy::hiddenDirName) != 0)
            onSetAside(path);
    }

    /// Each name as its directory has it, in whatever case; as written where there is nothing of that name.
    std::wstring find(Path path) const
    {
        std::wstring found;
        for (std::size_t begin = 0, end = 0; begin < path.size(); begin = end + 1) {
            end = std::min(path.find(L'/', begin), path.size());
            std::wstring name = path.substr(begin, end - begin);
            if (const auto entries = LocalFileSystem::getChildren(found); entries && !name.empty()) {
                for (const Strategy::DirectoryEntry& entry : *entries) {
                    if (fold(entry.name, folding) == fold(name, folding) && entry.name != name)
                        name = entry.name;
                }
            }
            found += name + (end < path.size() ? L"/" : L"");
        }
        return found;
    }

    const Folding folding;
    mutable std::mutex mutex;
    std::wstring unreadable;
    mutable std::set<std::wstring> conflictNames;
};

} // namespace Halmora::Testing
