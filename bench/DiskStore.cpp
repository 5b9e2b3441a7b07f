/*
 * Serves each object as a file in a temporary directory, named after the object's file ID, so that
 * sink and source meet at the same path. The ETag is one constant, so it doesn't tell an object
 * from its replacement.
 */
#include "DiskStore.h"

#include <cryptopp/files.h>

namespace Halmora::Bench {
namespace {

constexpr wchar_t onlyEtag[] = L"1";

} // namespace

DiskStore::DiskStore(const std::wstring& user) : MemoryCloud(std::make_shared<LowLevel::MemoryBlob>())
{
    setAuthData(AuthData(user, CredentialType::UserAndSecret, L""));
}

std::unique_ptr<BufferedTransformation> DiskStore::createSink(Binder binder)
{
    binder->setEtag(onlyEtag);
    return std::make_unique<CryptoPP::FileSink>(pathOf(binder->getUri()).c_str());
}

std::unique_ptr<CryptoPP::Source> DiskStore::createSource(Binder binder)
{
    binder->setEtag(onlyEtag);
    // With false, nothing is read until the caller pumps.
    return std::make_unique<CryptoPP::FileSource>(pathOf(binder->getUri()).c_str(), false);
}

std::string DiskStore::pathOf(const Uri& object) const
{
    return directory / StringHelper::toUtf8(object.fileID);
}

} // namespace Halmora::Bench
