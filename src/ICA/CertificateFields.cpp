/*
 * Converts between CertificateFields and the to-be-signed part of an X.509 certificate. buildTbs
 * and decodeTbs go through the same elements in the same order: version, serial number, algorithm,
 * issuer, validity, subject, key and extensions. The helpers for names, key usage and constraints
 * come in pairs, one for each direction, and a change to one needs its counterpart changed too.
 * The purpose found in the extensions decides whether basic constraints are read and which class
 * of key is made.
 */
#include "ICA/CertificateFields.h"

#include "ICA/Keys/AgreeKeyRSA.h"
#include "ICA/Keys/SignKeyRSA.h"
#include "Util/ASN1/ASNObjects.h"
#include "Util/HalmoraError.h"

#include <bit>

namespace Halmora::ICA {
namespace {

constexpr byte versionTag = 0;
constexpr byte extensionsTag = 3;

// Bits in the first octet of keyUsage.
constexpr byte keyCertSign = 0x04;
constexpr byte keyAgreement = 0x08;

/// A certificate without extensions counts as a CA of this path length.
constexpr std::uint32_t impliedPathLen = 3;

enum class Attribute {
    CommonName = 3,
    Surname = 4,
    GivenName = 42
};

enum class ExtensionId {
    KeyUsage = 15,
    BasicConstraints = 19
};

// Attribute types lie under 2.5.4, so CommonName gives 2.5.4.3. The enumerator's value is the last
// arc and must not be renumbered.
OID oidOf(Attribute attribute)
{
    return OID(2) + 5 + 4 + static_cast<unsigned>(attribute);
}

// Extensions lie under 2.5.29, so KeyUsage gives 2.5.29.15.
OID oidOf(ExtensionId extension)
{
    return OID(2) + 5 + 29 + static_cast<unsigned>(extension);
}

// The common name and the email are written even when empty; the given name and the surname are
// left out then. subjectOf accepts either form.
ASN1::ASNName nameOf(const CertificateSubject& subject)
{
    ASN1::ASNName name;
    name.add(oidOf(Attribute::CommonName), subject.commonName);
    if (!subject.givenName.empty())
        name.add(oidOf(Attribute::GivenName), subject.givenName);
    if (!subject.surname.empty())
        name.add(oidOf(Attribute::Surname), subject.surname);
    name.add(ASN1::emailAddressOid(), subject.email);
    return name;
}

// Only the common name is required. The results of the other lookups are ignored on purpose, since
// those attributes may be absent.
CertificateSubject subjectOf(const ASN1::ASNName& name)
{
    CertificateSubject subject;
    if (!name.find(oidOf(Attribute::CommonName), subject.commonName))
        throw HALMORA_ERROR(HEC_CertificateSubjectCommonNameNotFound);
    name.find(oidOf(Attribute::GivenName), subject.givenName);
    name.find(oidOf(Attribute::Surname), subject.surname);
    name.find(ASN1::emailAddressOid(), subject.email);
    return subject;
}

SecByteBlock keyUsageOf(CertificatePurpose purpose)
{
    const byte usage = purpose == CertificatePurpose::Signing ? keyCertSign : keyAgreement;
    CryptoPP::ByteQueue der;
    // DER drops the trailing zero bits of a named bit list, so their number is the count of unused
    // bits: 2 for keyCertSign (0x04) and 3 for keyAgreement (0x08).
    CryptoPP::DEREncodeBitString(der, &usage, 1, std::countr_zero(usage));
    return takeAll(der);
}

SecByteBlock basicConstraintsOf(const CertificateFields& fields)
{
    CryptoPP::ByteQueue der;
    if (fields.isCA)
        ASN1::encodeSequence(der, true, fields.pathLen);
    else
        ASN1::encodeSequence(der, false);
    return takeAll(der);
}

// Basic constraints accompany only a signing certificate, matching decodeExtensions, which ignores
// them for other purposes. The OID is passed twice to try_emplace: once as the map's key and once
// for the record itself.
ASN1::ExtensionList extensionsOf(const CertificateFields& fields)
{
    ASN1::ExtensionList extensions;
    const auto add = [&](ExtensionId id, const SecByteBlock& value) {
        extensions.try_emplace(oidOf(id), oidOf(id), value);
    };
    add(ExtensionId::KeyUsage, keyUsageOf(fields.purpose));
    if (fields.purpose == CertificatePurpose::Signing)
        add(ExtensionId::BasicConstraints, basicConstraintsOf(fields));
    return extensions;
}

// The stored number is one less than the version: 2 means version 3. The element is optional, and
// without it the stored 0 yields version 1.
std::int32_t decodeVersion(BufferedTransformation& source)
{
    std::uint32_t stored = 0;
    if (ASN1::nextIs(source, ASN1::contextConstructed, versionTag))
        ASN1::decodeRecord(source, byte{ASN1::contextConstructed | versionTag}, stored);
    return static_cast<std::int32_t>(stored + 1);
}

// Looks at the first octet alone, and signing wins when both bits are set: 0x0C gives Signing. An
// empty value or one with neither bit, such as 0x80, is refused.
CertificatePurpose decodeKeyUsage(const SecByteBlock& value)
{
    SecByteBlock bits;
    if (!value.empty()) {
        CryptoPP::StringStore source(value.data(), value.size());
        unsigned unusedBits = 0;
        CryptoPP::BERDecodeBitString(source, bits, unusedBits);
    }

    const byte usage = bits.empty() ? 0 : bits[0];
    if (usage & keyCertSign)
        return CertificatePurpose::Signing;
    if (usage & keyAgreement)
        return CertificatePurpose::KeyAgreement;
    throw HALMORA_ERROR(HEC_CertificateKeyUsageTypeNotSupported);
}

void decodeBasicConstraints(const SecByteBlock& value, CertificateFields& fields)
{
    CryptoPP::StringStore source(value.data(), value.size());
    ASN1::BERSequenceDecoder constraints(source);

    ASN1::OptionalElement<ASN1::ASNBool> isCA;
    isCA.readOptionalElement(constraints, ASN1::universalPrimitive, CryptoPP::BOOLEAN);
    // A missing flag means that this is no CA. The path length is then not read, and the field
    // keeps its default.
    fields.isCA = isCA.value_or(false);
    if (fields.isCA) {
        ASN1::OptionalElement<ASN1::ASNUnsigned> pathLen;
        pathLen.readOptionalElement(constraints, ASN1::universalPrimitive, CryptoPP::INTEGER);
        // A CA that states no path length is not limited, which differs from a certificate without
        // extensions, where impliedPathLen applies.
        fields.pathLen = pathLen.value_or(unlimitedPathLen);
        constraints.MessageEnd();
    }
}

/// Sets the purpose and the constraints.
void decodeExtensions(BufferedTransformation& source, CertificateFields& fields)
{
    if (!ASN1::nextIs(source, ASN1::contextConstructed, extensionsTag)) {
        fields.purpose = CertificatePurpose::Signing;
        fields.isCA = true;
        fields.pathLen = impliedPathLen;
        return;
    }

    ASN1::ExtensionList extensions;
    ASN1::decodeRecord(source, byte{ASN1::contextConstructed | extensionsTag}, extensions);
    // The key usage has to be decoded before the constraints, because they are looked at only once
    // the purpose is known to be Signing. Without a keyUsage extension the purpose stays None.
    if (const auto usage = extensions.find(oidOf(ExtensionId::KeyUsage)); usage != extensions.end())
        fields.purpose = decodeKeyUsage(usage->second.value);

    const auto constraints = extensions.find(oidOf(ExtensionId::BasicConstraints));
    if (fields.purpose == CertificatePurpose::Signing && constraints != extensions.end())
        decodeBasicConstraints(constraints->second.value, fields);
}

// Both key classes are built from the same RSA numbers; the purpose alone selects the class. The
// other purposes get a null key, so users of publicKey must allow for that after decoding.
std::shared_ptr<const IPubKey> keyFor(CertificatePurpose purpose, const RSAPublicHalf& key)
{
    switch (purpose) {
    case CertificatePurpose::Signing: return std::make_shared<PubSignKeyRSA>(key);
    case CertificatePurpose::KeyAgreement: return std::make_shared<PubAgreeKeyRSA>(key);
    default: return nullptr;
    }
}

// Two null keys are equal, and a null key never equals a real one.
bool equalKeys(const IPubKey* a, const IPubKey* b)
{
    return a && b ? a->equals(*b) : a == b;
}

} // namespace

// Writes a sequence of the OID and an explicit NULL. decodeAlgorithm insists on that NULL, so an
// identifier with absent or other parameters fails to decode.
void encodeAlgorithm(BufferedTransformation& target, const OID& algorithm)
{
    ASN1::DERSequenceEncoder identifier(target);
    algorithm.DEREncode(identifier);
    CryptoPP::DEREncodeNull(identifier);
    identifier.MessageEnd();
}

OID decodeAlgorithm(BufferedTransformation& source)
{
    ASN1::BERSequenceDecoder identifier(source);
    const OID algorithm(identifier);
    CryptoPP::BERDecodeNull(identifier);
    identifier.MessageEnd();
    return algorithm;
}

// Needs a public key; the purpose only selects which error reports a missing one. The issuer's
// subject is passed in because the fields don't hold it.
SecByteBlock CertificateFields::buildTbs(const CertificateSubject& issuer) const
{
    if (!publicKey && purpose == CertificatePurpose::Signing)
        throw HALMORA_ERROR(HEC_CertificateSignerKeyIsNull);
    if (!publicKey)
        throw HALMORA_ERROR(HEC_CertificateAgreeKeyIsNull);

    CryptoPP::ByteQueue der;
    ASN1::DERSequenceEncoder tbs(der);
    // Version 3 is stored as 2; decodeVersion adds the one back.
    ASN1::encodeRecord(tbs, byte{ASN1::contextConstructed | versionTag},
                       static_cast<std::uint32_t>(version - 1));
    serialNumber.DEREncode(tbs);
    encodeAlgorithm(tbs, signatureAlgorithm);
    nameOf(issuer).DEREncode(tbs);
    ASN1::encodeSequence(tbs, [this](BufferedTransformation& validity) {
        ASN1::derEncodeTime(validity, /*utc=*/true, notBefore);
        ASN1::derEncodeTime(validity, /*utc=*/true, notAfter);
    });
    ASN1::encode(tbs, nameOf(subject), *publicKey);
    ASN1::encodeRecord(tbs, byte{ASN1::contextConstructed | extensionsTag}, extensionsOf(*this));
    // The sequence must be ended before der is taken, since its length comes ahead of its content
    // and is known only now.
    tbs.MessageEnd();
    return takeAll(der);
}

CertificateFields CertificateFields::decodeTbs(const SecByteBlock& der)
{
    CryptoPP::StringStore source(der.data(), der.size());
    ASN1::BERSequenceDecoder tbs(source);

    CertificateFields fields;
    fields.version = decodeVersion(tbs);
    fields.serialNumber.BERDecode(tbs);
    fields.signatureAlgorithm = decodeAlgorithm(tbs);
    // The issuer is whoever's key verifies the signature, so its name isn't needed.
    ASN1::decodeAs<ASN1::ASNName>(tbs);
    ASN1::decodeSequence(tbs, [&](BufferedTransformation& validity) {
        fields.notBefore = ASN1::berDecodeTime(validity, /*utc=*/true);
        fields.notAfter = ASN1::berDecodeTime(validity, /*utc=*/true);
    });
    fields.subject = subjectOf(ASN1::decodeAs<ASN1::ASNName>(tbs));
    // The key comes before the extensions that tell its purpose, so it is held as plain RSA
    // numbers until keyFor can choose the class.
    const auto key = ASN1::decodeAs<RSAPublicHalf>(tbs);
    decodeExtensions(tbs, fields);
    fields.publicKey = keyFor(fields.purpose, key);
    tbs.MessageEnd();
    return fields;
}

// Path lengths are compared only between CAs: two otherwise equal non-CA certificates with path
// lengths 1 and 3 count as equal.
bool CertificateFields::equals(const CertificateFields& other) const
{
    return version == other.version && serialNumber == other.serialNumber &&
           signatureAlgorithm == other.signatureAlgorithm && notBefore == other.notBefore &&
           notAfter == other.notAfter && subject == other.subject && purpose == other.purpose &&
           isCA == other.isCA && (!isCA || pathLen == other.pathLen) &&
           equalKeys(publicKey.get(), other.publicKey.get());
}

} // namespace Halmora::ICA
