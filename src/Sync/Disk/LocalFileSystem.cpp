#include "Sync/Disk/LocalFileSystem.h"

#include "Sync/Disk/FileStreams.h"
#include "Sync/Disk/Places.h"
#include "Util/Logging.h"

#include <cryptopp/sha.h>

#include <filesystem>

namespace Halmora::Simple {
namespace {

using Strategy::DirectoryEntry;
using Strategy::EntryKind;
using StringHelper::toUtf8Lossy;

constexpr int listingAttempts = 3;

/// Inside a `catch` block: the failure, as the one error of this class.
HalmoraError accessError(const std::wstring& path, const char* key = "RelPath")
{
    HalmoraError error = HALMORA_CURRENT_ERROR();
    if (error.code != HEC_LFSFileAccessError)
        error = HALMORA_ERROR(HEC_LFSFileAccessError).setChild(error);
    return error.addParameter(key, toUtf8Lossy(path));
}

/// What the operation returns; after a failure, which is logged, the given value.
template <class Result, class Operation>
Result orElse(Result failure, const std::wstring& path, Operation operation)
{
    try {
        return operation();
    } catch (const std::exception&) {
        HALMORA_LOG(Warning, accessError(path));
        return failure;
    }
}

std::wstring normalizedRoot(std::wstring root)
{
    if (root.empty())
        throw HALMORA_ERROR(HEC_RootPathIsEmpty);
    if (root.ends_with(L'/'))
        return root;
    return root.erase(root.find_last_not_of(L'\\') + 1) + L'/';
}

std::wstring_view beforeLastSlash(std::wstring_view path)
{
    const std::size_t slash = path.rfind(L'/');
    return path.substr(0, slash == std::wstring_view::npos ? 0 : slash);
}

std::vector<DirectoryEntry> list(const Posix::Directory& directory, const std::wstring& path)
{
    std::vector<DirectoryEntry> entries;
    for (const std::string& name : directory.names()) {
        DirectoryEntry entry{.name = StringHelper::toWideLossy(name)};
        if (StringHelper::toUtf8(entry.name) != name || name.find('\\') != std::string::npos) {
            HALMORA_LOG(Warning,
                        HALMORA_ERROR(HEC_LFSFileAccessError)
                            .addParameter("RelPath", path + L'/' + entry.name)
                            .addParameter("Description", "The name isn't UTF-8 or holds a backslash"));
            continue;
        }
        try {
            entry.status = directory.status(name);
        } catch (const HalmoraError&) {
            HALMORA_LOG(Warning, accessError(path + L'/' + entry.name));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

LocalFileSystem::LocalFileSystem(std::wstring root) : rootPath(normalizedRoot(std::move(root))) {}

bool LocalFileSystem::createDirectoriesFullPath(const std::wstring& fullPath)
{
    return fullPath.find(L'/') != std::wstring::npos && orElse(false, fullPath, [&] {
               std::filesystem::create_directories(StringHelper::toUtf8(beforeLastSlash(fullPath)) + '/');
               return true;
           });
}

const std::wstring& LocalFileSystem::getRootPath() const
{
    return rootPath;
}

bool LocalFileSystem::isUnderRoot(const std::wstring& fullPath) const
{
    return fullPath.starts_with(rootPath);
}

std::wstring LocalFileSystem::fullPath(const std::wstring& relPath) const
{
    return rootPath + StringHelper::trimSlashes(relPath);
}

Strategy::EntryStatus LocalFileSystem::getStatus(const std::wstring& relPath) const
{
    return statusOf(rootPath, splitPath(relPath));
}

Strategy::EntryStatus LocalFileSystem::existingStatus(const std::wstring& relPath) const
{
    const EntryStatus status = getStatus(relPath);
    if (status.kind == EntryKind::Missing)
        throw HALMORA_ERROR(HEC_LFSFileAccessError).addParameter("RelPath", fullPath(relPath));
    return status;
}

bool LocalFileSystem::exists(const std::wstring& relPath) const
{
    return getStatus(relPath).kind != EntryKind::Missing;
}

bool LocalFileSystem::isDirectory(const std::wstring& relPath) const
{
    return orElse(false, fullPath(relPath), [&] { return getStatus(relPath).kind == EntryKind::Directory; });
}

bool LocalFileSystem::isFile(const std::wstring& relPath) const
{
    return orElse(false, fullPath(relPath), [&] { return getStatus(relPath).kind == EntryKind::File; });
}

std::uint64_t LocalFileSystem::getFileSize(const std::wstring& relPath) const
{
    return orElse(unknownSize, fullPath(relPath), [&] { return existingStatus(relPath).size; });
}

std::int64_t LocalFileSystem::getLastWriteTime(const std::wstring& relPath) const
{
    return existingStatus(relPath).lastWriteTime;
}

void LocalFileSystem::setLastWriteTime(const std::wstring& relPath, std::int64_t time)
{
    const Place place = findPlace(rootPath, splitPath(relPath));
    place.directory.setLastWriteTime(place.name, time);
}

std::string LocalFileSystem::computeFileHash(const std::wstring& relPath) const
{
    const Place place = findPlace(rootPath, splitPath(relPath));
    CryptoPP::SHA512 hash;
    std::string digest;
    auto hashing = std::make_unique<CryptoPP::HashFilter>(hash, new CryptoPP::StringSink(digest));
    makeFileSource(place.directory.openFile(place.name), std::move(hashing))->PumpAll();
    return digest;
}

std::optional<std::vector<DirectoryEntry>> LocalFileSystem::getChildren(const std::wstring& relPath) const
{
    for (int attempt = 0; attempt < listingAttempts; ++attempt) {
        try {
            const std::optional<Posix::Directory> directory = findDirectory(rootPath, splitPath(relPath));
            if (!directory)
                break;
            return list(*directory, fullPath(relPath));
        } catch (const std::exception&) {
            HALMORA_LOG(Warning, accessError(fullPath(relPath)));
        }
    }
    return std::nullopt;
}

std::unique_ptr<CryptoPP::Source>
LocalFileSystem::buildSource(const std::wstring& relPath,
                             std::unique_ptr<BufferedTransformation> attachment) const
{
    try {
        const Place place = findPlace(rootPath, splitPath(relPath));
        return makeFileSource(place.directory.openFile(place.name), std::move(attachment));
    } catch (const std::exception&) {
        HALMORA_LOG(Error, accessError(relPath));
        return nullptr;
    }
}

std::unique_ptr<CryptoPP::Sink> LocalFileSystem::buildSink(const std::wstring& relPath)
{
    try {
        const Place place = makePlace(rootPath, splitPath(relPath));
        return makeFileSink(place.directory.createFile(place.name));
    } catch (const std::exception&) {
        HALMORA_LOG(Error, accessError(relPath));
        return nullptr;
    }
}

bool LocalFileSystem::move(const std::wstring& fromRelPath, const std::wstring& toRelPath)
{
    return replace(fromRelPath, toRelPath, EntryStatus());
}

bool LocalFileSystem::replace(const std::wstring& fromRelPath, const std::wstring& toRelPath,
                              const EntryStatus& expected)
{
    try {
        const Place from = findPlace(rootPath, splitPath(fromRelPath));
        moveEntry(from, makePlace(rootPath, splitPath(toRelPath)), expected);
        return true;
    } catch (const std::exception&) {
        HALMORA_LOG(
            Warning,
            accessError(fullPath(fromRelPath), "FromRelPath").addParameter("ToRelPath", fullPath(toRelPath)));
        return false;
    }
}

bool LocalFileSystem::remove(const std::wstring& relPath)
{
    return orElse(false, fullPath(relPath), [&] {
        const EntryKind kind = getStatus(relPath).kind;
        if (kind == EntryKind::Missing)
            return true;

        const std::wstring inTrash = trashPath + StringHelper::trimSlashes(relPath);
        if (kind != EntryKind::Directory)
            return (!exists(inTrash) || move(inTrash, makeConflictName(inTrash))) && move(relPath, inTrash);

        createParentDirectories(inTrash);
        const Place place = findPlace(rootPath, splitPath(relPath));
        place.directory.removeEmptyDirectory(place.name);
        place.directory.sync();
        return true;
    });
}

bool LocalFileSystem::permamentlyRemove(const std::wstring& relPath)
{
    return orElse(false, fullPath(relPath), [&] {
        if (exists(relPath)) {
            const Place place = findPlace(rootPath, splitPath(relPath));
            removeTree(place.directory, place.name);
        }
        return true;
    });
}

bool LocalFileSystem::createDirectories(const std::wstring& relPath)
{
    return orElse(false, fullPath(relPath), [&] {
        makeDirectory(rootPath, splitPath(beforeLastSlash(relPath)));
        return true;
    });
}

bool LocalFileSystem::createParentDirectories(const std::wstring& relPath)
{
    return relPath.find(L'/') != std::wstring::npos && createDirectories(relPath);
}

std::wstring LocalFileSystem::makeConflictName(const std::wstring& relPath) const
{
    const Place place = findPlace(rootPath, splitPath(relPath));
    const std::wstring_view path = std::wstring_view(relPath).substr(0, relPath.find_last_not_of(L'/') + 1);
    return std::wstring(beforeLastSlash(path)) + L'/' +
           StringHelper::toWide(freeConflictName(place.directory, place.name));
}

} // namespace Halmora::Simple
