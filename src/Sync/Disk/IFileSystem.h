#pragma once

#include "Sync/Disk/EntryStatus.h"
#include "Util/Bytes.h"
#include "Util/NotCopyable.h"
#include "Util/StringHelper.h"

#include <cryptopp/filters.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halmora::Strategy {

inline constexpr wchar_t hiddenDirName[] = L".kelvara";
inline constexpr wchar_t trashDirPath[] = L".kelvara/Trash/";
/// Holds the Uri of the Caskel whose root the folder is. A hidden folder without it names no Caskel, and so
/// stands for any.
inline constexpr wchar_t rootMarkPath[] = L".kelvara/Caskel";
inline constexpr wchar_t rootMarkName[] = L"Caskel";
/// Beside the mark while a mount holds the folder.
inline constexpr wchar_t rootHoldPath[] = L".kelvara/Held";

/// In any case: on a volume that ignores case, every spelling of the name is the hidden folder. Its letters
/// are ASCII, which such volumes fold alike; what a volume folds beyond them (the Kelvin sign, say) only it
/// can tell, so the engine also knows the hidden folder by what the volume finds under a name.
inline bool isHiddenDirName(std::wstring_view name)
{
    return StringHelper::toLower(name) == hiddenDirName;
}

struct DirectoryEntry {
    std::wstring name;
    /// Absent when the entry couldn't be examined.
    std::optional<EntryStatus> status;
};

/// A mounted folder, as the sync engine sees it. Any thread may call any member.
///
/// Paths are relative to the root, with or without a "/" at either end. A path with ".", "..", a backslash or
/// NUL in it is refused, no link below the root is followed, and neither the root nor its hidden folder is
/// ever created: only mounting makes those, since on the bare mount point of a volume that is away they would
/// make a stranger's folder pass for the root.
///
/// Every failure is `HEC_LFSFileAccessError`: a member with a failure value logs it, the others throw it.
/// What is reported as written, moved or created has reached the disk, so the local log may say so next.
class IFileSystem : Util::NotCopyable {
public:
    static constexpr std::uint64_t unknownSize = std::numeric_limits<std::uint64_t>::max();

    virtual ~IFileSystem() = default;

    /// Ends in "/".
    virtual const std::wstring& getRootPath() const = 0;
    virtual bool isUnderRoot(const std::wstring& fullPath) const = 0;

    /// Throws unless the answer is certain: `Missing` never stands for "couldn't look".
    virtual EntryStatus getStatus(const std::wstring& relPath) const = 0;
    /// What a walk from the root finds of each folder on the way to the path, and then of the path: all in
    /// one descent, which ends with the first that is no directory. None for the root itself. Throws as
    /// `getStatus` does.
    virtual std::vector<EntryStatus> getStatusesOnTheWay(const std::wstring& relPath) const = 0;
    virtual bool exists(const std::wstring& relPath) const = 0;
    /// False after a failure.
    virtual bool isDirectory(const std::wstring& relPath) const = 0;
    /// False after a failure.
    virtual bool isFile(const std::wstring& relPath) const = 0;
    /// `unknownSize` after a failure.
    virtual std::uint64_t getFileSize(const std::wstring& relPath) const = 0;
    virtual std::int64_t getLastWriteTime(const std::wstring& relPath) const = 0;
    virtual void setLastWriteTime(const std::wstring& relPath, std::int64_t time) = 0;
    /// The 64 bytes of the content's SHA-512.
    virtual std::string computeFileHash(const std::wstring& relPath) const = 0;

    /// The complete listing, or nothing when the path is no directory or couldn't be listed. Names that no
    /// path can hold (not UTF-8, or with a backslash) are logged and left out.
    virtual std::optional<std::vector<DirectoryEntry>> getChildren(const std::wstring& relPath) const = 0;

    /// A source that hasn't pumped yet and owns the attachment; null after a failure.
    virtual std::unique_ptr<CryptoPP::Source>
    buildSource(const std::wstring& relPath,
                std::unique_ptr<BufferedTransformation> attachment = nullptr) const = 0;
    /// Creates or truncates the file, and its parents; null after a failure. The content is complete, and on
    /// the disk, only after the message end. A full disk throws from there or from a `Put`.
    virtual std::unique_ptr<CryptoPP::Sink> buildSink(const std::wstring& relPath) = 0;

    /// Creates the target's parents. Never replaces anything: false when the target exists.
    virtual bool move(const std::wstring& fromRelPath, const std::wstring& toRelPath) = 0;
    /// Moves a file over another, which passes its mode on. False, with both as they were, when a last look
    /// at the target no longer shows what is `expected`. Expecting a missing target makes this a `move`.
    virtual bool replace(const std::wstring& fromRelPath, const std::wstring& toRelPath,
                         const EntryStatus& expected) = 0;

    /// Deletes what moves between volumes that were killed have left, where it is no file's only copy: a copy
    /// made of a file of the hidden folder, outside the trash. Others stay where they are, and are logged.
    /// Only while nothing moves in the folder.
    virtual void removeLeftCopies() = 0;

    /// Moves a file into the trash, where an older one of its name gets a number. Removes a directory only
    /// when it is empty. True when the path is gone.
    virtual bool remove(const std::wstring& relPath) = 0;
    /// Deletes the path and everything below it.
    virtual bool permamentlyRemove(const std::wstring& relPath) = 0;

    /// Makes directories of everything before the path's last "/": "a/b/" gives a and a/b, "a/b" only a.
    /// Whatever is in the way moves to a conflict name.
    virtual bool createDirectories(const std::wstring& relPath) = 0;
    /// The same, but false for a path without a "/".
    virtual bool createParentDirectories(const std::wstring& relPath) = 0;

    /// "docs/report.txt" gives "docs/report - 1.txt", with the first number that is free on the disk. The
    /// stem is shortened where the name would become too long.
    virtual std::wstring makeConflictName(const std::wstring& relPath) const = 0;
};

} // namespace Halmora::Strategy
