// The profile's life and stored form. What it holds is in RoamingProfile{User,Groups,Sharing}.cpp.

#include "Facade/RoamingProfile.h"

#include "Util/Encryption/SaltedBlob.h"
#include "Util/Serialization/SerializationHelper.h"

namespace Halmora::Facade {
namespace {

// The types that `noteMissingAgreementKeyTypes` looks for in a profile.
constexpr ICA::KeyType agreementKeyTypes[] = {ICA::KeyType::RSA1024, ICA::KeyType::RSA4096};

/// A field for a map that earlier writers didn't store.
auto optionalMap(ASN1Object& map)
{
    // If the map is missing, nothing is read and the map stays as it is. All these maps share one
    // tag, so only their position tells them apart: if a record left out `messagesToBeSent` but
    // held `groupInfoTasks`, the tasks would be read as messages.
    return [&map](BufferedTransformation& source) {
        if (ASN1::nextIs(source, Tag::MergeableMap))
            map.BERDecode(source);
    };
}

std::optional<SecByteBlock> readBlob(const std::wstring& path, HalmoraErrorCode& error)
{
    if (SecByteBlock blob; Util::SerializationHelper::tryLoadFile(path, blob))
        return blob;
    // Any failed load gets this code. After a successful one `error` is left for the decryption
    // and `BERDecodeAbstract` to set.
    error = HEC_RPFileNotFound;
    return std::nullopt;
}

} // namespace

RoamingProfile::RoamingProfile(ProfileStorage storage) : storage(std::move(storage)) {}

RoamingProfile::RoamingProfile(ProfileStorage storage, std::unique_ptr<ICA::IPrivSignKey> signKey,
                               const SecByteBlock& masterKeySalt, const SecByteBlock& localProfileKey,
                               const SecByteBlock& localProfileSalt, std::wstring email,
                               std::wstring userName)
    : storage(std::move(storage)),
      email(std::move(email)),
      userName(std::move(userName)),
      signKey(std::move(signKey)),
      masterKeySalt(masterKeySalt),
      localProfileKey(localProfileKey),
      localProfileSalt(localProfileSalt)
{
    // The collections are still empty here, so both types of `agreementKeyTypes` are noted.
    noteMissingAgreementKeyTypes();
}

RoamingProfile::RoamingProfile(const RoamingProfile& other) : ICARoamingProfile(), ASN1Object()
{
    *this = other;
}

RoamingProfile& RoamingProfile::operator=(const RoamingProfile& other)
{
    if (this == &other)
        return *this;
    // Members are copied by hand, also for the copy constructor, so one that is added to the class
    // has to be added here. `groupRecordChanged` isn't in the list: its slots stay with the
    // source.
    storage = other.storage;
    email = other.email;
    userName = other.userName;
    signKey = other.signKey;
    certificate = other.certificate;
    masterKeySalt = other.masterKeySalt;
    localProfileKey = other.localProfileKey;
    localProfileSalt = other.localProfileSalt;
    collections = other.collections;
    missingAgreementKeyTypes = other.missingAgreementKeyTypes;
    handledMessageIds = other.handledMessageIds;
    localProfile = other.localProfile;
    return *this;
}

std::unique_ptr<RoamingProfile> RoamingProfile::loadWithPassword(const std::wstring& path,
                                                                 const std::wstring& password,
                                                                 HalmoraErrorCode& error)
{
    const auto blob = readBlob(path, error);
    return blob ? decryptWithPassword(*blob, password, path, error) : nullptr;
}

std::unique_ptr<RoamingProfile> RoamingProfile::loadWithMasterKey(const std::wstring& path,
                                                                  const SecByteBlock& masterKey,
                                                                  HalmoraErrorCode& error)
{
    const auto blob = readBlob(path, error);
    return blob ? decryptWithMasterKey(*blob, masterKey, path, error) : nullptr;
}

std::unique_ptr<RoamingProfile> RoamingProfile::decryptWithPassword(const SecByteBlock& blob,
                                                                    const std::wstring& password,
                                                                    const std::wstring& path,
                                                                    HalmoraErrorCode& error)
{
    // Decryption fills in both, so that the profile can later be encrypted again without the
    // password.
    SecByteBlock masterKey;
    SecByteBlock salt;
    const auto record = Util::decryptBlobWithPassword(blob, password, masterKey, salt, error);
    return record ? BERDecodeAbstract(*record, path, masterKey, salt, error) : nullptr;
}

std::unique_ptr<RoamingProfile> RoamingProfile::decryptWithMasterKey(const SecByteBlock& blob,
                                                                     const SecByteBlock& masterKey,
                                                                     const std::wstring& path,
                                                                     HalmoraErrorCode& error)
{
    // The key is given, but the salt has to come out of the blob, since `encryptToBlob` refuses to
    // work without it.
    SecByteBlock salt;
    const auto record = Util::decryptBlobWithKey(blob, masterKey, salt, error);
    return record ? BERDecodeAbstract(*record, path, masterKey, salt, error) : nullptr;
}

std::unique_ptr<RoamingProfile> RoamingProfile::BERDecodeAbstract(const SecByteBlock& record,
                                                                  const std::wstring& path,
                                                                  const SecByteBlock& masterKey,
                                                                  const SecByteBlock& masterKeySalt,
                                                                  HalmoraErrorCode& error)
{
    // The record holds neither the path, the master key nor its salt, so they are set from
    // outside. A profile that was only half read is destroyed when this method returns early.
    auto profile = std::make_unique<RoamingProfile>(ProfileStorage(path, masterKey));
    profile->masterKeySalt = masterKeySalt;
    try {
        ASN1::fromDer(record, *profile);
    } catch (const ASN1::BERDecodeErr& failure) {
        // Only decoding errors become an error code, and other exceptions reach the caller. The
        // log keeps the cause, which the code alone doesn't tell.
        const auto cause = HALMORA_ERROR(HEC_BerDecodeError).addParameter("Description", failure.what());
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_RPDecodeError).setChild(cause));
        error = HEC_RPDecodeError;
        return nullptr;
    }
    // Clears what the caller's variable may still hold from an earlier attempt.
    error = HEC_NoError;
    return profile;
}

SecByteBlock RoamingProfile::encryptToBlob() const
{
    // Both checks come before anything is encoded. The salt goes into the blob, where
    // `decryptWithMasterKey` finds it again.
    if (storage.masterKey.empty())
        throw HALMORA_ERROR(HEC_RPMasterKeyNotSet);
    if (masterKeySalt.empty())
        throw HALMORA_ERROR(HEC_RPMasterKeySaltNotSet);
    return Util::encryptBlob(ASN1::toDer(*this), storage.masterKey, masterKeySalt);
}

void RoamingProfile::DEREncode(BufferedTransformation& target) const
{
    const auto writeCertificate = [this](BufferedTransformation& record) {
        if (certificate)
            certificate->DEREncode(record);
    };
    const ProfileCollections& maps = collections;
    // The order is the format and has to match `BERDecode`. A new field belongs at the end, with a
    // reader that accepts its absence, so that older records can still be read. `markHolding` is
    // written as it stands, so a copy for the service needs `commitAll` first.
    ASN1::encodeRecord(target, Tag::RoamingProfile, getSignKey(), email, userName, writeCertificate,
                       localProfileKey, localProfileSalt, maps.adminDomainKeyRing, maps.groupRecords,
                       maps.pendingSentInvitations, maps.pendingReceivedInvitations, maps.pendingRequests,
                       maps.friends, maps.additionalData, maps.agreementCredentials, storage.etag,
                       maps.sentMessages, maps.messagesToBeSent, maps.groupInfoTasks, maps.removedVersions,
                       maps.closedExchanges, maps.sentMessageMarks, maps.markHolding);
}

void RoamingProfile::BERDecode(BufferedTransformation& source)
{
    const auto readSignKey = [this](BufferedTransformation& record) {
        signKey = ICA::decodePrivSignKey(record);
    };
    const auto readCertificate = [this](BufferedTransformation& record) {
        ASN1::OptionalElement<ICA::Certificate> element;
        element.readOptionalElement(record, ASN1::universalConstructed, CryptoPP::SEQUENCE);
        certificate = std::move(element);
    };
    const auto readEtag = [this](BufferedTransformation& record) {
        if (ASN1::nextIs(record, ASN1::universalPrimitive, CryptoPP::UTF8_STRING))
            ASN1::decode(record, storage.etag);
    };
    ProfileCollections& maps = collections;
    // A record without this field leaves the holding as it is, which is empty in a fresh profile.
    // The next `holdMarks` then starts each mark at 0.
    const auto readMarkHolding = [&maps](BufferedTransformation& record) {
        if (ASN1::nextIs(record, ASN1::universalConstructed, CryptoPP::SEQUENCE))
            maps.markHolding.BERDecode(record);
    };
    ASN1::decodeRecord(source, Tag::RoamingProfile, readSignKey, email, userName, readCertificate,
                       localProfileKey, localProfileSalt, maps.adminDomainKeyRing, maps.groupRecords,
                       maps.pendingSentInvitations, maps.pendingReceivedInvitations, maps.pendingRequests,
                       maps.friends, maps.additionalData, optionalMap(maps.agreementCredentials), readEtag,
                       optionalMap(maps.sentMessages), optionalMap(maps.messagesToBeSent),
                       optionalMap(maps.groupInfoTasks), optionalMap(maps.removedVersions),
                       optionalMap(maps.closedExchanges), optionalMap(maps.sentMessageMarks), readMarkHolding,
                       ASN1::ignoredRest);

    // A Caskel without a Uri can be neither loaded nor left.
    maps.groupRecords.erase(emptyUri);
    // Looks at the credentials, so it has to wait until the record has been read.
    noteMissingAgreementKeyTypes();
    connectGroupRecords();
}

void RoamingProfile::mergeFrom(const RoamingProfile& remote)
{
    // Only the collections are merged. The email, the keys, the certificate and the storage with
    // its etag stay those of this profile.
    collections.mergeFrom(remote.collections);
    // Two sides that each keep within the bounds can exceed them together.
    keepReceivedInvitationsWithinBounds();
    // Records that came from the other side have to report to this profile's signal.
    connectGroupRecords();
}

void RoamingProfile::noteMissingAgreementKeyTypes()
{
    // Only adds to the set: a type noted before isn't taken out here once it has credentials.
    for (const ICA::KeyType keyType : agreementKeyTypes) {
        if (!collections.newestCredentialsId(keyType))
            missingAgreementKeyTypes.insert(keyType);
    }
}

void RoamingProfile::connectGroupRecords()
{
    // The emitter holds the signal weakly, so a record that outlives this profile can still call
    // it, and nothing happens.
    for (const Uri& group : getGroupUris())
        collections.groupRecords.get(group).connectChangedSignal(groupRecordChanged.emitter());
}

} // namespace Halmora::Facade
