// Loading, saving, uploading and merging the profile. The other transactions are in CaskelTransactions.cpp
// and MessageSendTransaction.cpp.

#include "Facade/RoamingProfileTransactions.h"

#include "Util/Encryption/KeyDerivation.h"
#include "Util/Notifications.h"
#include "Util/Serialization/SerializationHelper.h"

namespace Halmora::Facade {
namespace {

using Transactions = std::unique_ptr<RoamingProfileTransactions>;

// Bounds the uploads of one delayedUpload when other machines keep changing the service's copy.
constexpr int uploadAttempts = 3;

std::wstring profilePathIn(const std::wstring& profileDir)
{
    // Merely joins the two, so the separator has to be there: "data/" gives
    // "data/profile.roaming", but "data" would give "dataprofile.roaming".
    return profileDir + L"profile.roaming";
}

// Lets a failed load pass through as null. The reason is then in the error argument that the
// loading function has filled.
Transactions transactionsOver(std::unique_ptr<RoamingProfile> profile,
                              RoamingProfileTransactions::Provider provider)
{
    if (!profile)
        return nullptr;
    return std::make_unique<RoamingProfileTransactions>(std::move(profile), std::move(provider));
}

HalmoraErrorCode transferFailure(HalmoraErrorCode fromProvider)
{
    switch (fromProvider) {
    case HEC_CloudUriDeleted:
    case HEC_LowLevelUserCertificateInvalid: return HEC_RPUserNotExist;
    case HEC_LowLevelNetworkConnectionError: return HEC_RPNetworkError;
    default: return HEC_RPUnkownError;
    }
}

// For the exchange that logs in with a password, where a wrong password needs a code of its own.
// In transferFailure the same provider code would end up as HEC_RPUnkownError.
HalmoraErrorCode firstDownloadFailure(HalmoraErrorCode fromProvider)
{
    switch (fromProvider) {
    case HEC_CloudUriDeleted: return HEC_RPUserNotExist;
    case HEC_LowLevelNetworkConnectionError: return HEC_RPNetworkError;
    case HEC_LowLevelUserPasswordInvalid: return HEC_RPBadUsernameOrPassword;
    default: return HEC_UnknownError;
    }
}

HalmoraError loggedUploadError(HalmoraErrorCode cause)
{
    HalmoraError error = HALMORA_ERROR(HEC_RPUploadError).setChild(HALMORA_ERROR_FROM(cause));
    HALMORA_LOG(Error, error);
    return error;
}

} // namespace

// The uploader's function uses this object directly. The listener of groupBrokenSignal doesn't: it
// holds a weak pointer to trackedOwner, so a signal that comes after that is gone does nothing,
// and one that is being handled keeps the owner alive until it is done.
RoamingProfileTransactions::RoamingProfileTransactions(std::unique_ptr<RoamingProfile> profile,
                                                       Provider provider, TransactionTiming timing)
    : profileOwner(std::move(profile)),
      provider(std::move(provider)),
      pause(std::move(timing.pause)),
      delayedUploader([this] { return delayedUpload(); }, timing.uploadDelay, true, timing.uploadTimeout),
      trackedOwner(std::make_shared<ProfileOwner>(profileOwner)),
      groupBrokenConnection(groupBrokenSignal.connect([weak = std::weak_ptr(trackedOwner)](const Uri& group) {
          if (const auto owner = weak.lock())
              onGroupBroken(*owner, group);
      }))
{}

Transactions RoamingProfileTransactions::createFromRegistration(
    std::unique_ptr<ICA::IPrivSignKey> signKey, const std::wstring& profileDir, const std::wstring& password,
    const std::wstring& email, const std::wstring& userName, Provider provider)
{
    const SecByteBlock masterKeySalt = Util::generateSalt();
    const SecByteBlock localProfileSalt = Util::generateSalt();
    // The keys form a chain: the password and the first salt give the master key, which with the
    // second salt gives the key of the local profile. The profile receives both salts.
    const SecByteBlock masterKey = Util::deriveKeyFromPassword(password, masterKeySalt);
    const SecByteBlock localProfileKey = Util::derivePacketKey(localProfileSalt, masterKey);

    auto profile = std::make_unique<RoamingProfile>(ProfileStorage(profilePathIn(profileDir), masterKey),
                                                    std::move(signKey), masterKeySalt, localProfileKey,
                                                    localProfileSalt, email, userName);
    return transactionsOver(std::move(profile), std::move(provider));
}

Transactions RoamingProfileTransactions::loadLocalWithMasterKey(const std::wstring& profileDir,
                                                                const SecByteBlock& masterKey,
                                                                HalmoraErrorCode& error, Provider provider)
{
    return transactionsOver(RoamingProfile::loadWithMasterKey(profilePathIn(profileDir), masterKey, error),
                            std::move(provider));
}

Transactions RoamingProfileTransactions::loadLocalWithPassword(const std::wstring& profileDir,
                                                               const std::wstring& password,
                                                               HalmoraErrorCode& error, Provider provider)
{
    return transactionsOver(RoamingProfile::loadWithPassword(profilePathIn(profileDir), password, error),
                            std::move(provider));
}

Transactions RoamingProfileTransactions::createFromDownload(const std::wstring& profileDir,
                                                            const std::wstring& email,
                                                            const std::wstring& password,
                                                            HalmoraErrorCode& error, Provider provider)
{
    std::wstring etag;
    SecByteBlock blob;
    if (const HalmoraErrorCode result = provider->getRoamingProfile(email, password, etag, blob)) {
        error = firstDownloadFailure(result);
        return nullptr;
    }

    auto profile = RoamingProfile::decryptWithPassword(blob, password, profilePathIn(profileDir), error);
    // The ETag belongs to the downloaded content. Keeping it lets later exchanges tell the
    // provider which version this profile is based on.
    if (profile)
        profile->storage.etag = etag;
    return transactionsOver(std::move(profile), std::move(provider));
}

HalmoraErrorCode RoamingProfileTransactions::saveToFile(const RoamingProfile& profile,
                                                        const std::wstring& path)
{
    const auto result = Util::SerializationHelper::saveByteArrToFile(profile.encryptToBlob(), path);
    return result == Util::SerializationSuccess ? HEC_NoError : HEC_SerFileAccessError;
}

HalmoraErrorCode RoamingProfileTransactions::saveLocal()
{
    // The copy is needed only for writing: saveCopy encrypts and writes it when the profile's lock
    // has been released.
    RoamingProfile copy;
    return saveCopy(copy);
}

// The mutex isn't recursive, so the step must not upload or download through this object. It may
// lock the profile.
void RoamingProfileTransactions::withoutExchanges(const std::function<void()>& step)
{
    const std::lock_guard exchange(exchangeMutex);
    step();
}

HalmoraErrorCode RoamingProfileTransactions::saveCopy(RoamingProfile& copy, bool forUpload)
{
    const std::lock_guard saving(saveMutex);
    if (forUpload) {
        // Under the same lock as the copy, so that no record reaches the copy unmarked.
        const auto profile = profileOwner.writeLock();
        profile->holdMarks();
        profile->markPendingMayBeOnService();
        copy = *profile;
    } else {
        // The read lock is a temporary that ends with this statement, so readers and writers of
        // the profile don't wait for the file.
        copy = *profileOwner.readLock();
    }
    // The path comes from the copy as well, so it fits the content even if setProfileDirectory
    // changes it meanwhile.
    return saveToFile(copy, copy.storage.path);
}

HalmoraErrorCode RoamingProfileTransactions::setProfileDirectory(const std::wstring& profileDir)
{
    // The write lock ends with this statement. It must, because saveLocal locks the profile again.
    // The new path stays in force even when the save fails.
    profileOwner.writeLock()->storage.path = profilePathIn(profileDir);
    return saveLocal();
}

HalmoraErrorCode RoamingProfileTransactions::upload()
{
    HALMORA_LOG_SCOPE();
    try {
        // Leads to delayedUpload by way of the delay. A wait that takes too long is thrown by the
        // uploader and becomes a result below, so that callers see it like a network failure.
        return delayedUploader();
    } catch (const T_DerivedHalmoraError<HEC_DelayedOperationTimeoutError>& timeout) {
        HALMORA_LOG(Warning, HalmoraError(timeout).addParameter("Operation",
                                                                "RoamingProfileTransactions::delayedUpload"));
        return HEC_RPNetworkError;
    }
}

HalmoraErrorCode RoamingProfileTransactions::uploadOrLog()
{
    const HalmoraErrorCode result = upload();
    if (result != HEC_NoError)
        loggedUploadError(result);
    return result;
}

void RoamingProfileTransactions::uploadRpIfNeeded(CompositeError& failures)
{
    HALMORA_LOG_SCOPE();
    // The lock is released once the condition has been evaluated, before the upload needs the
    // profile.
    if (!profileOwner.readLock()->isDirty())
        return;
    if (const HalmoraErrorCode result = upload())
        failures.appendChildCopy(loggedUploadError(result));
}

// Uploads, and on a conflict merges the service's copy and tries again. If another machine was
// faster once, the order is upload, download, upload. With three conflicts there is a download
// after the last one too, so the live profile is up to date even when the result is
// HEC_RPConflict.
HalmoraErrorCode RoamingProfileTransactions::delayedUpload()
{
    const std::lock_guard exchange(exchangeMutex);
    for (int attempt = 0; attempt < uploadAttempts; ++attempt) {
        const HalmoraErrorCode result = uploadOnce();
        if (result == HEC_NoError || result == HEC_CloudEtagMatch)
            return HEC_NoError;
        if (result != HEC_CloudEtagConflict)
            return transferFailure(result);
        if (const HalmoraErrorCode failure = downloadOnce())
            return failure;
    }
    return HEC_RPConflict;
}

HalmoraErrorCode RoamingProfileTransactions::uploadOnce()
{
    // The file gets the copy before it is committed: after a crash its changes must still count as pending.
    // When the file can't be written, the upload is needed all the more.
    RoamingProfile copy;
    saveCopy(copy, true);
    // Commits the copy alone. The live records stay pending until the service has accepted the
    // copy, so a failed upload loses none of them.
    copy.commitAll();

    // Goes in as the version that the upload is based on and is taken afterwards as that of the
    // uploaded copy.
    std::wstring etag = copy.storage.etag;
    const HalmoraErrorCode result = provider->uploadRoamingProfile(
        copy.getCertificatePemChain(), copy.getPrivateSignKeyPem(), etag, copy.encryptToBlob());
    if (result == HEC_NoError) {
        // The live profile may have changed during the transfer. Merging settles the records that
        // were uploaded and keeps the newer changes, which an assignment would discard.
        mergeServiceCopy(copy, etag);
        // A record that stayed pending in the file would come back after another machine has removed it.
        saveLocal();
    }
    return result;
}

HalmoraErrorCode RoamingProfileTransactions::downloadAndMerge()
{
    HALMORA_LOG_SCOPE();
    const std::lock_guard exchange(exchangeMutex);
    return downloadOnce();
}

HalmoraErrorCode RoamingProfileTransactions::downloadOnce()
{
    // Everything needed is copied under short locks, so the profile isn't locked during the
    // transfer.
    const SecByteBlock certificatePem = profileOwner.readLock()->getCertificatePemChain();
    const SecByteBlock privateKeyPem = profileOwner.readLock()->getPrivateSignKeyPem();
    ProfileStorage storage = profileOwner.readLock()->storage;

    SecByteBlock blob;
    const HalmoraErrorCode result =
        provider->downloadRoamingProfile(certificatePem, privateKeyPem, storage.etag, blob);
    // The service still has the version that we know, so there is nothing to merge.
    if (result == HEC_CloudEtagMatch)
        return HEC_NoError;
    return result == HEC_NoError ? mergeDownload(blob, storage) : transferFailure(result);
}

HalmoraErrorCode RoamingProfileTransactions::downloadWithCredentials(const std::wstring& password)
{
    HALMORA_LOG_SCOPE();
    const std::lock_guard exchange(exchangeMutex);
    const std::wstring email = profileOwner.readLock()->getEmail();
    ProfileStorage storage = profileOwner.readLock()->storage;

    SecByteBlock blob;
    const HalmoraErrorCode result = provider->getRoamingProfile(email, password, storage.etag, blob);
    // Handled here because transferFailure has no case for it.
    if (result == HEC_LowLevelUserPasswordInvalid)
        return HEC_RPBadUsernameOrPassword;
    return result == HEC_NoError ? mergeDownload(blob, storage) : transferFailure(result);
}

// If the blob can't be decrypted, the live profile and its ETag stay as they were, and the next
// download asks for the same content again.
HalmoraErrorCode RoamingProfileTransactions::mergeDownload(const SecByteBlock& blob,
                                                           const ProfileStorage& downloaded)
{
    HalmoraErrorCode error = HEC_NoError;
    if (const auto copy =
            RoamingProfile::decryptWithMasterKey(blob, downloaded.masterKey, downloaded.path, error))
        mergeServiceCopy(*copy, downloaded.etag);
    return error;
}

void RoamingProfileTransactions::mergeServiceCopy(const RoamingProfile& copy, const std::wstring& etag)
{
    // One lock covers the merge and the ETag. With the new ETag but without the merged records, an
    // upload could overwrite the other machine's changes with no conflict being noticed.
    const auto profile = profileOwner.writeLock();
    profile->mergeFrom(copy);
    profile->storage.etag = etag;
}

} // namespace Halmora::Facade
