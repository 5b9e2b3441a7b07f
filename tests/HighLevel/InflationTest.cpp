#include "ObjectSupport.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/ASN1/LiteralPacket.h"

// A small object that inflates to more than there is memory or disk, as a writer or the service can make it.

namespace Halmora::Testing {
namespace {

using namespace HighLevel;
using Write = std::function<void(BufferedTransformation&)>;

/// Far beyond the limit, so that memory shows whether it was kept.
constexpr std::uint64_t hugeSize = 4 * maxListingBytes;
constexpr double mebibyte = 1 << 20;
// The sanitizers' shadow memory and the freed blocks that they hold back count as resident too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool isMemoryMeasured = false;
#else
constexpr bool isMemoryMeasured = true;
#endif

/// Ends the target's message.
void putZeros(BufferedTransformation& target, std::uint64_t count)
{
    const std::string zeros(1 << 20, '\0');
    while (count > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        target.Put(reinterpret_cast<const byte*>(zeros.data()), length);
        count -= length;
    }
    target.MessageEnd();
}

/// What is written, compressed, encrypted under the key and wrapped in an integrity packet: the way every
/// object is stored.
void storeSealed(GroupMember& writer, const Uri& uri, const Util::IKey& key, const Write& compressed)
{
    tamper(writer, uri, [&](std::string& blob) {
        blob.clear();
        auto* integrity =
            new ASN1::IntegrityPacket(key.getKeyBytes(), key.getKeyVersion(),
                                      randomBytes(ASN1::integritySaltSize), new CryptoPP::StringSink(blob));
        compressed(*key.createEncryptFilter(integrity));
    });
}

void storeCompressed(GroupMember& writer, const Uri& uri, const Util::IKey& key, const Write& plain)
{
    storeSealed(writer, uri, key, [&](BufferedTransformation& encrypted) {
        ASN1::CompressedDataPacketEncoderFilter compressor(new CryptoPP::Redirector(encrypted));
        plain(compressor);
    });
}

/// The group's key, as the member's agreement key opens it from the stored record.
std::unique_ptr<IAgreementModule> storedModule(GroupMember& member)
{
    const Util::IKey& noKey = Util::NoEncryptionKey::instance();
    std::string record;
    CryptoPP::StringSource(
        downloadFrom(*member.store, member.group->getUriLocked()).bytes, true,
        new ASN1::IntegrityProtectedDPFilter(
            noKey, new ASN1::SymmetricallyEncryptedDPDecoderFilter(
                       noKey, new ASN1::CompressedDPDecoderFilter(new CryptoPP::StringSink(record)))));
    std::unique_ptr<IAgreementModule> module;
    CryptoPP::StringStore source(record);
    ASN1::decodeRecord(source, Tag::GroupInfo, [&](BufferedTransformation& content) {
        module = decodeAgreementModule(content);
        content.Skip();
    });
    return module;
}

struct Inflation : testing::Test {
    TestGroup group;
    GroupMember& owner = group.owner();
};

TEST_F(Inflation, KeepsNoMoreOfARecordOrListingThanItsLimit)
{
    const Util::IKey& noKey = Util::NoEncryptionKey::instance();
    const std::unique_ptr<IAgreementModule> module = storedModule(owner);
    const Util::AES256Key& groupKey =
        module->getGroupKey(owner.credentials.certificate, *owner.credentials.privateKey);
    const Uri rootUri = owner.group->getChildUri(L"");
    const Util::IKey& rootKey = *owner.group->getChildMetadata(rootUri).keys.rbegin()->second;

    // The service forges the record's outer packets; a writer, who holds the keys, what lies within.
    storeCompressed(owner, group.uri(), noKey, [](auto& record) { putZeros(record, hugeSize); });
    const double forRecord = mebibytesAboveIdleDuring(
        [&] { EXPECT_EQ(owner.group->downloadLocked(alwaysSync), DownloadResult::Failed); });
    EXPECT_EQ(owner.group->getCloudError(), HEC_BerDecodeError);

    storeCompressed(owner, group.uri(), noKey, [&](auto& record) {
        ASN1::encodeRecord(record, Tag::GroupInfo, *module, [&](BufferedTransformation& content) {
            ASN1::CompressedDataPacketEncoderFilter body(
                groupKey
                    .createEncryptFilter(new CryptoPP::Redirector(content, CryptoPP::Redirector::DATA_ONLY))
                    .release());
            putZeros(body, hugeSize);
        });
        record.MessageEnd();
    });
    const double forBody = mebibytesAboveIdleDuring(
        [&] { EXPECT_EQ(owner.group->downloadLocked(alwaysSync), DownloadResult::Failed); });
    EXPECT_EQ(owner.group->getCloudError(), HEC_BerDecodeError);

    storeCompressed(owner, rootUri, rootKey, [](auto& listing) { putZeros(listing, hugeSize); });
    const auto root = owner.group->newRootDirectoryLocked();
    const double forListing =
        mebibytesAboveIdleDuring([&] { EXPECT_EQ(root->download(alwaysSync), DownloadResult::Failed); });
    EXPECT_EQ(root->getCloudError(), HEC_BerDecodeError);

    if constexpr (isMemoryMeasured) {
        for (const double peak : {forRecord, forBody, forListing})
            EXPECT_LT(peak, 2 * maxListingBytes / mebibyte);
    }
    EXPECT_EQ(owner.group->getVersionLocked(), GroupStats::firstVersion);
    EXPECT_EQ(owner.group->getChildUri(L""), rootUri);
}

TEST_F(Inflation, UploadsNoListingThatNobodyCouldRead)
{
    const auto root = owner.group->newRootDirectoryLocked();
    ASSERT_EQ(root->download(alwaysSync), DownloadResult::Downloaded);
    const std::string stored = downloadFrom(*owner.store, root->getUri()).bytes;
    // Four octets of UTF-8 each, so that the five make more than the limit.
    const std::wstring longName(maxListingBytes / 16, L'\U0001F600');
    for (const wchar_t last : {L'a', L'b', L'c', L'd', L'e'})
        ASSERT_TRUE(root->addChild(longName + last, FileType::File));

    EXPECT_EQ(root->upload(GroupStats::firstVersion, alwaysSync), HEC_SyncFileSizeTooBigWhilePushing);
    EXPECT_EQ(root->getCloudError(), HEC_SyncFileSizeTooBigWhilePushing);
    EXPECT_TRUE(downloadFrom(*owner.store, root->getUri()).bytes == stored);
}

TEST_F(Inflation, WritesNoMoreOfAFileThanTheSizeInItsHeader)
{
    const Uri uri = push(owner, L"small", "content");
    const auto root = freshRoot(owner);
    const Util::IKey& key = *root->getChildMetadata(uri).keys.rbegin()->second;
    const FileStats announced = statsOf("tiny");

    for (const std::uint64_t size : {std::uint64_t{4}, std::uint64_t{16} << 20}) {
        storeSealed(owner, uri, key, [&](BufferedTransformation& encrypted) {
            ASN1::CompressedDataPacketEncoderFilter content(
                new ASN1::LiteralDPEncoderFilter(announced.time, toBytes(announced.digest), announced.size,
                                                 ASN1::ExtensionList(), new CryptoPP::Redirector(encrypted)));
            putZeros(content, size);
        });
        std::string content;
        const auto file = root->openChildFile(L"small");
        const DownloadResult result = download(*file, content);
        EXPECT_LE(content.size(), announced.size);
        EXPECT_EQ(result, size == announced.size ? DownloadResult::Downloaded : DownloadResult::Failed);
        EXPECT_EQ(file->getCloudError(), size == announced.size ? HEC_NoError : HEC_BerDecodeError);
    }
}

} // namespace
} // namespace Halmora::Testing
