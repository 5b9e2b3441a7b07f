/*
 * Signs and verifies messages with RSA, passing them through the hash piece by piece. The
 * functions that take bytes wrap them in a stream and call their stream versions, so both give the
 * same result. Signing is tied to SHA-512, while verification chooses the hash by the algorithm's
 * OID. Keys are written as bare DER, as PEM around that DER, or, for private keys, as a record
 * with the type in front.
 */
#include "ICA/Keys/SignKeyRSA.h"

#include "ICA/Pem.h"
#include "Util/ASN1/Record.h"
#include "Util/HalmoraError.h"

#include <cryptopp/oids.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace Halmora::ICA {
namespace {

constexpr int rsaKeyKind = 10;
constexpr int rsaKeyKindVersion = 1;
// Bounds the memory that hashing takes, however long the message is.
constexpr std::size_t pieceSize = 4096;

template <class Hash>
using Scheme = CryptoPP::RSASS<CryptoPP::PKCS1v15, Hash>;

// A `HashFilter` would ask for the digest's size, which a signature's accumulator refuses to tell.
void feed(CryptoPP::HashTransformation& hash, BufferedTransformation& message)
{
    // `Get` removes what it returns and gives 0 at the end, which stops the loop. A message of
    // 10000 bytes arrives as 4096, 4096 and 1808 bytes; an empty one adds nothing, and its hash is
    // that of no bytes. The stream is used up afterwards.
    SecByteBlock piece(pieceSize);
    while (const std::size_t length = message.Get(piece, piece.size()))
        hash.Update(piece, length);
}

template <class Hash>
bool verifyWith(const CryptoPP::RSAFunction& key, const SecByteBlock& signature,
                BufferedTransformation& message)
{
    // The signature must be exactly as long as the modulus: 128 bytes for 1024 bits, 512 bytes for
    // 4096. A shorter or longer one is rejected before any hashing.
    const typename Scheme<Hash>::Verifier verifier(key);
    // Crypto++ would take the same number at any length.
    if (signature.size() != verifier.SignatureLength())
        return false;

    const std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator(verifier.NewVerificationAccumulator());
    verifier.InputSignature(*accumulator, signature, signature.size());
    feed(*accumulator, message);
    // `VerifyAndRestart` leaves the accumulator to its `unique_ptr`. `Verify` would delete it as
    // well, and it would be freed twice.
    return verifier.VerifyAndRestart(*accumulator);
}

} // namespace

// Adding a number to an OID appends an arc, so this is 1.2.840.113549.1.1.5. The two below differ
// from it only in that last arc.
OID sha1WithRsaOid()
{
    return CryptoPP::ASN1::pkcs_1() + 5;
}

OID sha256WithRsaOid()
{
    return CryptoPP::ASN1::pkcs_1() + 11;
}

OID sha512WithRsaOid()
{
    return CryptoPP::ASN1::pkcs_1() + 13;
}

PubSignKeyRSA PubSignKeyRSA::fromPem(const SecByteBlock& pem)
{
    PubSignKeyRSA read;
    ASN1::fromDer(publicKeyArmour.unwrap(pem), read);
    return read;
}

std::unique_ptr<IPubKey> PubSignKeyRSA::clone() const
{
    return std::make_unique<PubSignKeyRSA>(*this);
}

// Names the algorithm that the matching private key signs with, although `verifyStream` accepts
// two more. `hashStream` has to use the same hash.
OID PubSignKeyRSA::algorithmOid() const
{
    return sha512WithRsaOid();
}

bool PubSignKeyRSA::equals(const IPubKey& other) const
{
    // The cast gives null for a key of another class, so an agreement key with the same numbers
    // compares as unequal.
    const auto* sameKind = dynamic_cast<const PubSignKeyRSA*>(&other);
    return sameKind && key == sameKind->key;
}

int PubSignKeyRSA::keyKind() const
{
    return rsaKeyKind;
}

int PubSignKeyRSA::keyKindVersion() const
{
    return rsaKeyKindVersion;
}

bool PubSignKeyRSA::verify(const SecByteBlock& signature, const SecByteBlock& message,
                           const OID& algorithm) const
{
    // The store reads the message in place without copying it, so `message` has to outlive the
    // stream, as it does during this call.
    CryptoPP::StringStore stream(message.data(), message.size());
    return verifyStream(signature, stream, algorithm);
}

bool PubSignKeyRSA::verifyStream(const SecByteBlock& signature, BufferedTransformation& message,
                                 const OID& algorithm) const
{
    if (algorithm == sha512WithRsaOid())
        return verifyWith<CryptoPP::SHA512>(key.function(), signature, message);
    if (algorithm == sha256WithRsaOid())
        return verifyWith<CryptoPP::SHA256>(key.function(), signature, message);
    if (algorithm == sha1WithRsaOid())
        return verifyWith<CryptoPP::SHA1>(key.function(), signature, message);
    // An algorithm outside the three counts as a failed verification, not as an error, so callers
    // can pass on an OID from a message unchecked.
    return false;
}

SecByteBlock PubSignKeyRSA::publicKeyDer() const
{
    return ASN1::toDer(key);
}

SecByteBlock PubSignKeyRSA::toPem() const
{
    return publicKeyArmour.wrap(publicKeyDer());
}

SecByteBlock PubSignKeyRSA::hashStream(BufferedTransformation& message) const
{
    CryptoPP::SHA512 hash;
    feed(hash, message);
    // 64 bytes for SHA-512.
    SecByteBlock digest(hash.DigestSize());
    hash.Final(digest);
    return digest;
}

SecByteBlock PubSignKeyRSA::hashBytes(const SecByteBlock& message) const
{
    CryptoPP::StringStore stream(message.data(), message.size());
    return hashStream(stream);
}

void PubSignKeyRSA::DEREncode(BufferedTransformation& target) const
{
    key.DEREncode(target);
}

void PubSignKeyRSA::BERDecode(BufferedTransformation& source)
{
    key.BERDecode(source);
}

std::unique_ptr<IPrivSignKey> PrivSignKeyRSA::clone() const
{
    return std::make_unique<PrivSignKeyRSA>(*this);
}

int PrivSignKeyRSA::keyKind() const
{
    return rsaKeyKind;
}

int PrivSignKeyRSA::keyKindVersion() const
{
    return rsaKeyKindVersion;
}

SecByteBlock PrivSignKeyRSA::sign(const SecByteBlock& message, RandomNumberGenerator& random) const
{
    CryptoPP::StringStore stream(message.data(), message.size());
    return signStream(stream, random);
}

SecByteBlock PrivSignKeyRSA::signStream(BufferedTransformation& message, RandomNumberGenerator& random) const
{
    // The hash chosen here must agree with `signatureAlgorithmOid`, since a verifier picks its own
    // hash by that OID. If only one of them changed, new signatures would no longer verify.
    const Scheme<CryptoPP::SHA512>::Signer signer(key.function());
    const std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator(
        signer.NewSignatureAccumulator(random));
    feed(*accumulator, message);
    SecByteBlock signature(signer.SignatureLength());
    // The random numbers only blind the private operation; the padding has none, so the same key
    // and message give the same signature each time. As in `verifyWith`, the variant that restarts
    // leaves the accumulator to its owner.
    signer.SignAndRestart(random, *accumulator, signature);
    return signature;
}

OID PrivSignKeyRSA::signatureAlgorithmOid() const
{
    return sha512WithRsaOid();
}

SecByteBlock PrivSignKeyRSA::privateKeyDer() const
{
    return ASN1::toDer(key);
}

SecByteBlock PrivSignKeyRSA::toPem() const
{
    return rsaPrivateKeyArmour.wrap(privateKeyDer());
}

SecByteBlock PrivSignKeyRSA::publicKeyPem() const
{
    return getPublicKey()->toPem();
}

std::unique_ptr<IPubSignKey> PrivSignKeyRSA::getPublicKey() const
{
    return std::make_unique<PubSignKeyRSA>(key.publicHalf());
}

// Writes the key without its type. `DEREncode` wraps this output in the typed record, and
// `privateKeyDer` gives the same bare form.
void PrivSignKeyRSA::encodeKeyMaterial(BufferedTransformation& target) const
{
    key.DEREncode(target);
}

void PrivSignKeyRSA::decodeKeyMaterial(BufferedTransformation& source)
{
    key.BERDecode(source);
}

void PrivSignKeyRSA::DEREncode(BufferedTransformation& target) const
{
    // The result is SEQUENCE { ENUMERATED 0, PrivateKeyInfo }. `decodePrivSignKey` takes off the
    // type and passes the remainder to `decodeKeyMaterial`, so the two sides must change together.
    ASN1::encodeSequence(target, ASN1::EnumeratedField{rsaPrivateKeyType},
                         [this](BufferedTransformation& record) { encodeKeyMaterial(record); });
}

void PrivSignKeyRSA::BERDecode(BufferedTransformation&)
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

} // namespace Halmora::ICA
