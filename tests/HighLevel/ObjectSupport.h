#pragma once

#include "support/HighLevel/TestGroup.h"
#include "support/LowLevel/StoreCalls.h"
#include "support/LowLevel/TestService.h"

#include <cryptopp/sha.h>

// What the sync engine does with the cloud objects, one step at a time.

namespace Halmora::Testing {

using HighLevel::DirectoryKeyLockBox;
using HighLevel::FileStats;
using HighLevel::HighLevelFile;

inline TestGroup::Stores storesOf(TestService& service)
{
    return [&service](const std::wstring& email) {
        return service.storeFor(service.addUser(StringHelper::toUtf8(email)));
    };
}

inline FileStats statsOf(const std::string& content, std::int64_t time = 1'500'000'000)
{
    std::string digest(CryptoPP::SHA512::DIGESTSIZE, '\0');
    CryptoPP::SHA512().CalculateDigest(reinterpret_cast<byte*>(digest.data()),
                                       reinterpret_cast<const byte*>(content.data()), content.size());
    return {time, static_cast<std::uint32_t>(content.size()), digest};
}

/// Content that doesn't compress, so that its blob is as long as it is.
inline std::string noise(std::size_t size)
{
    return std::string(asText(randomBytes(size)));
}

inline bool upload(HighLevelFile& file, const std::string& content, unsigned keyVersion,
                   const ICanSyncProvider& canSync = alwaysSync)
{
    return file.upload(std::make_unique<CryptoPP::StringSource>(content, false), keyVersion, statsOf(content),
                       canSync, L"", L"");
}

/// Both steps.
inline DownloadResult download(HighLevelFile& file, std::string& content)
{
    content.clear();
    const DownloadResult header =
        file.downloadHeader(alwaysSync, std::make_unique<CryptoPP::StringSink>(content));
    return header == DownloadResult::Downloaded ? file.downloadContent(alwaysSync, 0, L"", L"") : header;
}

/// The root directory, as the cloud has it if it is there.
inline std::unique_ptr<DirectoryKeyLockBox> freshRoot(GroupMember& member)
{
    auto root = member.group->newRootDirectoryLocked();
    root->download(alwaysSync);
    return root;
}

/// Pushes a file in the root directory under the member's group version, and returns its Uri.
inline Uri push(GroupMember& member, const std::wstring& name, const std::string& content)
{
    const unsigned version = member.group->getVersionLocked();
    const auto root = freshRoot(member);
    if (!root->hasChildNamed(name))
        root->addChild(name, FileType::File);
    root->ensureChildKey(root->getChildUri(name), version);
    EXPECT_EQ(root->upload(version, alwaysSync), HEC_NoError);
    root->saveLocalState();
    EXPECT_TRUE(upload(*root->openChildFile(name), content, version));
    return root->getChildUri(name);
}

inline std::string pull(GroupMember& member, const std::wstring& name)
{
    std::string content;
    EXPECT_EQ(download(*freshRoot(member)->openChildFile(name), content), DownloadResult::Downloaded);
    return content;
}

/// Changes an object's stored bytes.
inline void tamper(GroupMember& writer, const Uri& uri, const std::function<void(std::string&)>& change)
{
    StoreOutcome stored = downloadFrom(*writer.store, uri);
    change(stored.bytes);
    ASSERT_EQ(uploadTo(*writer.store, uri, stored.bytes, stored.etag).error, HEC_NoError);
}

} // namespace Halmora::Testing
