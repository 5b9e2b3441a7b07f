#pragma once

#include "Sync/Disk/IFileSystem.h"

namespace Halmora::Simple {

/// A mounted folder on the local disk. It keeps nothing open, so the folder may come and go.
class LocalFileSystem : public Strategy::IFileSystem {
public:
    using EntryStatus = Strategy::EntryStatus;

    /// Touches nothing on the disk. Throws `HEC_RootPathIsEmpty`.
    explicit LocalFileSystem(std::wstring rootPath);

    /// Creates everything before the last "/" of a full path; mounting passes the root + `trashDirPath`.
    static bool createDirectoriesFullPath(const std::wstring& fullPath);

    const std::wstring& getRootPath() const override;
    bool isUnderRoot(const std::wstring& fullPath) const override;

    EntryStatus getStatus(const std::wstring& relPath) const override;
    std::vector<EntryStatus> getStatusesOnTheWay(const std::wstring& relPath) const override;
    bool exists(const std::wstring& relPath) const override;
    bool isDirectory(const std::wstring& relPath) const override;
    bool isFile(const std::wstring& relPath) const override;
    std::uint64_t getFileSize(const std::wstring& relPath) const override;
    std::int64_t getLastWriteTime(const std::wstring& relPath) const override;
    void setLastWriteTime(const std::wstring& relPath, std::int64_t time) override;
    std::string computeFileHash(const std::wstring& relPath) const override;
    std::optional<std::vector<Strategy::DirectoryEntry>>
    getChildren(const std::wstring& relPath) const override;

    std::unique_ptr<CryptoPP::Source>
    buildSource(const std::wstring& relPath,
                std::unique_ptr<BufferedTransformation> attachment = nullptr) const override;
    std::unique_ptr<CryptoPP::Sink> buildSink(const std::wstring& relPath) override;

    bool move(const std::wstring& fromRelPath, const std::wstring& toRelPath) override;
    bool replace(const std::wstring& fromRelPath, const std::wstring& toRelPath,
                 const EntryStatus& expected) override;
    void removeLeftCopies() override;
    bool remove(const std::wstring& relPath) override;
    bool permamentlyRemove(const std::wstring& relPath) override;
    bool createDirectories(const std::wstring& relPath) override;
    bool createParentDirectories(const std::wstring& relPath) override;
    std::wstring makeConflictName(const std::wstring& relPath) const override;

private:
    std::wstring fullPath(const std::wstring& relPath) const;
    EntryStatus existingStatus(const std::wstring& relPath) const;
    /// The path of a note in the hidden folder that names the copy, and the file that it is made of.
    std::wstring noteCopy(const std::wstring& fromRelPath, const std::wstring& copyRelPath);
    void removeLeftCopy(const std::wstring& notePath);

    const std::wstring rootPath;
    const std::wstring trashPath = Strategy::trashDirPath;
};

} // namespace Halmora::Simple
