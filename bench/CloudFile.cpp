/*
 * Takes one file through upload and download, and turns a result other than success into an
 * exception by way of `require`. The constructor makes the file's entry and key and uploads the
 * directory that holds them, so both directions can find the entry by its name. The short forms
 * wrap the long ones: one adds time, size and digest to a string, the other a target that counts.
 * An upload has to come before a download.
 */
#include "CloudFile.h"

#include "Measure.h"

#include <cryptopp/sha.h>

namespace Halmora::Bench {
namespace {

using Testing::alwaysSync;

constexpr wchar_t name[] = L"file";

} // namespace

CloudFile::CloudFile(Testing::TestGroup::Stores stores)
    : caskel(std::move(stores)),
      keyVersion(caskel.owner().group->getVersionLocked()),
      root(caskel.owner().group->newRootDirectoryLocked())
{
    root->addChild(name, FileType::File);
    // The key goes in before the directory is uploaded, under the version that the file uploads
    // use later.
    root->ensureChildKey(root->getChildUri(name), keyVersion);
    require(root->upload(keyVersion, alwaysSync) == HEC_NoError, "the directory goes up");
}

void CloudFile::upload(std::unique_ptr<CryptoPP::Source> content, const HighLevel::FileStats& stats)
{
    require(root->openChildFile(name)->upload(std::move(content), keyVersion, stats, alwaysSync, L"",
                                              caskel.uri().toString()),
            "the file goes up");
}

void CloudFile::upload(const std::string& content)
{
    const auto* bytes = reinterpret_cast<const byte*>(content.data());
    SecByteBlock digest(CryptoPP::SHA512::DIGESTSIZE);
    CryptoPP::SHA512().CalculateDigest(digest, bytes, content.size());
    upload(std::make_unique<CryptoPP::StringSource>(bytes, content.size(), false),
           {ASN1::currentTime(), static_cast<std::uint32_t>(content.size()), std::string(asText(digest))});
}

void CloudFile::download(std::unique_ptr<BufferedTransformation> target)
{
    const auto file = root->openChildFileByUri(root->getChildUri(name), {});
    // The && fixes the order: the size passed to the second call is read from `file` after the
    // header has come down.
    require(file->downloadHeader(alwaysSync, std::move(target)) == DownloadResult::Downloaded &&
                file->downloadContent(alwaysSync, file->getStats().size, L"", caskel.uri().toString()) ==
                    DownloadResult::Downloaded,
            "the file comes down");
}

void CloudFile::download()
{
    // The Redirector refers to the meter without owning it, so the count can still be read when
    // the download's target is gone.
    CryptoPP::MeterFilter meter(new CryptoPP::BitBucket);
    download(std::make_unique<CryptoPP::Redirector>(meter));
    require(meter.GetTotalBytes() == root->openChildFile(name)->getStats().size, "all of it comes down");
}

} // namespace Halmora::Bench
