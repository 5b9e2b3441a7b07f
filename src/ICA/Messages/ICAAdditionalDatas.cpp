/*
 * Encodes and reads the additional data of invitations, requests and OK messages. The base class
 * writes a wrapper with a kind number around the body, and the decode functions check and remove
 * it, so the payload types deal only with their own fields. An invitation's data is the source for
 * the other two: `makeRequestData` adds the user's cloud accounts to its group URI, and
 * `makeOKData` takes over its URI and stats.
 */
#include "ICA/Messages/ICAAdditionalDatas.h"

#include "ICA/Messages/ICARoamingProfile.h"
#include "Util/HalmoraError.h"

#include <stdexcept>

namespace Halmora::ICA {
namespace {

/// The only kind there is.
constexpr byte simpleKind = 1;

// Reads SEQUENCE { kind, body }. The error is a template parameter so that the three messages
// share this code and still report their own: a kind of 2 in a request throws
// `HEC_MessageRequestAdditionalDataUnknown`. The kind is checked before the body, whose layout
// depends on it.
template <class Payload, HalmoraErrorCode UnknownKind>
Payload decodePayload(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder wrapper(source);
    wrapper.requireDefiniteLength();
    if (ASN1::berDecodeUnsigned<byte>(wrapper, CryptoPP::ENUMERATED) != simpleKind)
        throw HALMORA_ERROR(UnknownKind);

    Payload payload;
    payload.BERDecodeBody(wrapper);
    wrapper.MessageEnd();
    return payload;
}

// An empty vector still produces a list record. Readers find lists by their position, so leaving
// one out would shift everything after it.
void encodeUris(BufferedTransformation& target, const std::vector<Uri>& uris)
{
    ASN1::DERGeneralEncoder list(target, Tag::List);
    for (const Uri& uri : uris)
        uri.DEREncode(list);
    list.MessageEnd();
}

std::vector<Uri> decodeUris(BufferedTransformation& source)
{
    std::vector<Uri> uris;
    // `emplace_back` returns the new element, which then reads itself in place. If one URI fails
    // to decode, the exception discards the whole vector.
    const auto readUri = [&](BufferedTransformation& list) { uris.emplace_back().BERDecode(list); };
    ASN1::decodeRecord(source, Tag::List, ASN1::untilEnd(readUri));
    return uris;
}

} // namespace

void AdditionalData::DEREncode(BufferedTransformation& target) const
{
    // `DEREncodeBody` is supplied by the payload type, so this one function wraps all of them. The
    // lambda runs after the kind has been written.
    ASN1::encodeSequence(target, ASN1::EnumeratedField{simpleKind},
                         [this](BufferedTransformation& wrapper) { DEREncodeBody(wrapper); });
}

// The wrapper can't be read through this interface; the functions below check the kind and call
// `BERDecodeBody` themselves.
void AdditionalData::BERDecode(BufferedTransformation&)
{
    throw std::runtime_error("The method should not be called.");
}

InvAdditionalDataSimple decodeInvAdditionalData(BufferedTransformation& source)
{
    return decodePayload<InvAdditionalDataSimple, HEC_MessageInvitationAdditionalDataUnknown>(source);
}

ReqAdditionalDataSimple decodeReqAdditionalData(BufferedTransformation& source)
{
    return decodePayload<ReqAdditionalDataSimple, HEC_MessageRequestAdditionalDataUnknown>(source);
}

OKAdditionalDataSimple decodeOkAdditionalData(BufferedTransformation& source)
{
    return decodePayload<OKAdditionalDataSimple, HEC_MessageOKAdditionalDataUnknown>(source);
}

void InvAdditionalDataSimple::DEREncodeBody(BufferedTransformation& target) const
{
    ASN1::DERGeneralEncoder record(target, Tag::InvAdditionalDataSimple);
    ASN1::encode(record, groupUri, groupStats);
    // Both lists carry the same tag, so only their order tells them apart. Swapping them here or
    // in `BERDecodeBody` alone would silently turn required clouds into optional ones.
    encodeUris(record, requiredClouds);
    encodeUris(record, optionalClouds);
    ASN1::encode(record, memberCount, reserved, ASN1::EnumeratedField{permission}, passwordRequired);
    record.MessageEnd();
}

void InvAdditionalDataSimple::BERDecodeBody(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::InvAdditionalDataSimple);
    ASN1::decode(record, groupUri, groupStats);
    requiredClouds = decodeUris(record);
    optionalClouds = decodeUris(record);
    ASN1::decode(record, memberCount, reserved, ASN1::EnumeratedField{permission}, passwordRequired);
    record.MessageEnd();
}

// Answers with the group's URI and one account for each cloud that the profile knows, the required
// ones first. With A and B required, C optional and no account for C, the answer lists A and B;
// without an account for B it throws, and the partial answer is dropped. Only the account's `user`
// is copied into the answer.
ReqAdditionalDataSimple InvAdditionalDataSimple::makeRequestData(const ICARoamingProfile& profile) const
{
    ReqAdditionalDataSimple answer;
    answer.groupUri = groupUri;
    for (const Uri& cloud : requiredClouds) {
        const std::unique_ptr<AuthData> account = profile.getAdminDomainAuthData(cloud);
        if (!account)
            throw HALMORA_ERROR(HEC_MessageNecessaryAdminDomainAuthenticationDataNotFound);
        answer.cloudAccounts.emplace_back(cloud, account->user);
    }
    for (const Uri& cloud : optionalClouds) {
        // A missing account is no error here: the cloud is simply left out, and the receiver can
        // tell this from its absence in the list.
        if (const std::unique_ptr<AuthData> account = profile.getAdminDomainAuthData(cloud))
            answer.cloudAccounts.emplace_back(cloud, account->user);
    }
    return answer;
}

void ReqAdditionalDataSimple::DEREncodeBody(BufferedTransformation& target) const
{
    ASN1::DERGeneralEncoder record(target, Tag::ReqAdditionalDataSimple);
    groupUri.DEREncode(record);
    // The reader must pass the same pair of tags, one for the list and one for its entries.
    encodeCloudAccounts(record, Tag::List, ASN1::sequenceIdentifier, cloudAccounts);
    record.MessageEnd();
}

void ReqAdditionalDataSimple::BERDecodeBody(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::ReqAdditionalDataSimple);
    groupUri.BERDecode(record);
    cloudAccounts = decodeCloudAccounts(record, Tag::List, ASN1::sequenceIdentifier);
    record.MessageEnd();
}

OKAdditionalDataSimple::OKAdditionalDataSimple(Uri groupUri, GroupStats groupStats)
    : groupUri(std::move(groupUri)), groupStats(std::move(groupStats))
{}

// The two fields stand directly in the wrapper, without a tagged record of their own as the other
// two payloads have. Adding one here would make existing data unreadable.
void OKAdditionalDataSimple::DEREncodeBody(BufferedTransformation& target) const
{
    ASN1::encode(target, groupUri, groupStats);
}

void OKAdditionalDataSimple::BERDecodeBody(BufferedTransformation& source)
{
    ASN1::decode(source, groupUri, groupStats);
}

// The stats are those that the invitation carried, not freshly computed ones. Without invitation
// data there is no group to confirm, hence the exception.
OKAdditionalDataSimple makeOKData(const std::optional<InvAdditionalDataSimple>& invitationData)
{
    if (!invitationData)
        throw HALMORA_ERROR(HEC_MessageInvitationAndRequestAddDataTypeDoesNotMatch);
    return {invitationData->groupUri, invitationData->groupStats};
}

} // namespace Halmora::ICA
