#include "LowLevel/Service/KelvaraLowLevelFileSystem.h"

#include "LowLevel/Service/Credentials.h"
#include "LowLevel/Service/Endpoints.h"
#include "LowLevel/Service/JsonBodies.h"

#include <utility>

// The account: signing in, the quota and the counters. Objects and containers have files of their own.

namespace Halmora::LowLevel::Impl {

namespace {

constexpr char accountInfoPath[] = "v1/getaccountinfo";

struct CertificateAndKey {
    std::wstring_view certificate;
    std::wstring_view key;
};

/// The text up to the end of the first certificate, and that from the start of the key.
std::optional<CertificateAndKey> splitCredential(CredentialType type, std::wstring_view credential)
{
    constexpr std::wstring_view certificateEnd = L"-----END CERTIFICATE-----";
    constexpr std::wstring_view keyStart = L"-----BEGIN RSA PRIVATE KEY-----";

    const std::size_t end = credential.find(certificateEnd);
    const std::size_t key = credential.find(keyStart);
    if (type != CredentialType::CertificateAndKey || end == credential.npos || key == credential.npos)
        return std::nullopt;
    const std::size_t nextLine = credential.find_first_not_of(L"\r\n", end + certificateEnd.size());
    return CertificateAndKey{credential.substr(0, nextLine), credential.substr(key)};
}

} // namespace

KelvaraLowLevelFileSystem::KelvaraLowLevelFileSystem(std::shared_ptr<VersionSentinel> sentinel)
    : StorageClient(std::move(sentinel), PerfStats(std::make_unique<LLFSPerfStat>())),
      signedIn(std::make_unique<SignedIn>()),
      usageCache(std::make_unique<LLFSUsageStat>())
{
    perfStats.writeLock()->reset();
}

std::map<CredentialType, std::wstring> KelvaraLowLevelFileSystem::getAuthTypes()
{
    return {{CredentialType::CertificateAndKey, L""}};
}

std::unique_ptr<AuthData> KelvaraLowLevelFileSystem::createAuthData(CredentialType type,
                                                                    const std::wstring& credential,
                                                                    HalmoraErrorCode& error)
{
    const auto parts = splitCredential(type, credential);
    error = parts ? HEC_NoError : HEC_LowLevelUnknownError;
    if (!parts)
        return nullptr;
    return std::make_unique<AuthData>(emailFromCertificate(utf8BytesFromWide(parts->certificate)), type,
                                      std::wstring(parts->certificate).append(parts->key));
}

HalmoraErrorCode KelvaraLowLevelFileSystem::setAuthData(const AuthData& authData)
{
    const auto parts = splitCredential(authData.credentialType, authData.credential);
    if (!parts)
        return HEC_LowLevelUnknownError;
    const SecByteBlock certificatePem = utf8BytesFromWide(parts->certificate);
    if (emailFromCertificate(certificatePem) != authData.user)
        return HEC_LowLevelUnknownError;

    const ClientCert candidate = readClientCert(certificatePem, utf8BytesFromWide(parts->key));
    count(&LLFSPerfStat::requests);
    const Connection connection = createConnection(candidate);
    if (const HalmoraErrorCode error =
            call(makeGetRequest(connection, makeStorageUrl(accountInfoPath)), accountErrors()))
        return error;

    const SignedIn earlier = std::exchange(*signedIn.writeLock(), {authData.user, candidate});
    // The store outlives a log-in, and the last user's quota must not hold the next one back.
    if (earlier.user != authData.user)
        *usageCache.writeLock() = {};
    return HEC_NoError;
}

Uri KelvaraLowLevelFileSystem::getRootUri()
{
    return {productUriScheme, L"", L"", L""};
}

HalmoraErrorCode KelvaraLowLevelFileSystem::getAccountInfo(LLFSUsageStat& usage)
{
    if (!clientCert())
        return HEC_LowLevelUnknownError;
    if (const LLFSUsageStat cached = *usageCache.readLock();
        cached.isFreshAt(LLFSUsageStat::currentTicks())) {
        usage = cached;
        return HEC_NoError;
    }

    const Connection connection = startRequest();
    const auto response = makeJsonResponse(connection, smallJsonReply);
    const auto request = makeGetRequest(connection, makeStorageUrl(accountInfoPath));
    if (const HalmoraErrorCode error = call(request, accountErrors(), response))
        return error;

    const auto account = readReply(*response, readAccountInfo);
    if (!account)
        return HEC_LowLevelUnknownError;
    usage = updateUsage(*account);
    return HEC_NoError;
}

LLFSUsageStat KelvaraLowLevelFileSystem::updateUsage(const AccountInfo& account)
{
    const auto cached = usageCache.writeLock();
    cached->update(account.actualBytes, account.maxBytes, account.actualShares, account.maxShares);
    return *cached;
}

LLFSPerfStat KelvaraLowLevelFileSystem::getPerfStats(bool reset)
{
    if (!reset)
        return *perfStats.readLock();

    const auto current = perfStats.writeLock();
    LLFSPerfStat closed = *current;
    current->reset();
    closed.periodEnd = current->periodStart;
    return closed;
}

auto KelvaraLowLevelFileSystem::startRequest() const -> Connection
{
    count(&LLFSPerfStat::requests);
    return createConnection(clientCert());
}

} // namespace Halmora::LowLevel::Impl
