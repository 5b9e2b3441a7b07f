/*
 * Implements key agreement on top of RSA encryption. One side draws a random secret and encrypts
 * it for the peer's public key, and the peer recovers it with its private key from the agreement
 * info. Public and private keys delegate their encoding to the RSA key they hold, and dynamic
 * casts reject infos and peers of another kind.
 */
#include "ICA/Keys/AgreeKeyRSA.h"

#include "Util/ASN1/Record.h"
#include "Util/HalmoraError.h"

#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace Halmora::ICA {
namespace {

// The secret's size in octets, which must fit into one OAEP block. With a 1024-bit modulus and
// SHA-1 that block takes 128 - 42 = 86 octets, so 64 fit.
constexpr std::size_t agreedSecretSize = 64;

using Scheme = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>;

template <class RsaInfo, class Info>
const SecByteBlock& ciphertextOf(const Info& info)
{
    if (const auto* rsaInfo = dynamic_cast<const RsaInfo*>(&info))
        return rsaInfo->ciphertext;
    throw HALMORA_ERROR(HEC_PublicInfoTypeMismatch);
}

} // namespace

SecByteBlock PubAgreeKeyRSA::encrypt(const SecByteBlock& secret) const
{
    CryptoPP::AutoSeededRandomPool random;
    const Scheme::Encryptor encryptor(key.function());
    SecByteBlock ciphertext(encryptor.FixedCiphertextLength());
    encryptor.Encrypt(random, secret, secret.size(), ciphertext);
    return ciphertext;
}

std::unique_ptr<IPubKey> PubAgreeKeyRSA::clone() const
{
    return cloneAgreeKey();
}

std::unique_ptr<IPubAgreeKey> PubAgreeKeyRSA::cloneAgreeKey() const
{
    return std::make_unique<PubAgreeKeyRSA>(*this);
}

OID PubAgreeKeyRSA::algorithmOid() const
{
    return CryptoPP::ASN1::rsaEncryption();
}

// The class counts as well as the numbers: a signing key with the same modulus is not equal to
// this one.
bool PubAgreeKeyRSA::equals(const IPubKey& other) const
{
    const auto* sameKind = dynamic_cast<const PubAgreeKeyRSA*>(&other);
    return sameKind && key == sameKind->key;
}

// Generates a fresh, unrelated private key of this key's type, not the counterpart of this public
// key.
std::unique_ptr<IPrivAgreeKey> PubAgreeKeyRSA::newPrivateKey() const
{
    CryptoPP::AutoSeededRandomPool random;
    return std::make_unique<PrivAgreeKeyRSA>(modulusBitsOf(keyType()), random);
}

// A modulus of any size other than that of RSA1024 is reported as RSA4096, and newPrivateKey takes
// its size from this answer.
KeyType PubAgreeKeyRSA::keyType() const
{
    const unsigned bits = key.function().GetModulus().BitCount();
    return bits == modulusBitsOf(KeyType::RSA1024) ? KeyType::RSA1024 : KeyType::RSA4096;
}

void PubAgreeKeyRSA::DEREncode(BufferedTransformation& target) const
{
    key.DEREncode(target);
}

void PubAgreeKeyRSA::BERDecode(BufferedTransformation& source)
{
    key.BERDecode(source);
}

std::unique_ptr<IPrivAgreeKey> PrivAgreeKeyRSA::clone() const
{
    return std::make_unique<PrivAgreeKeyRSA>(*this);
}

// This side's own private key takes no part: the secret is purely random, and only the peer can
// recover it from the returned info. A peer of another kind is refused before the secret is
// touched.
std::unique_ptr<IPubAgreeInfo> PrivAgreeKeyRSA::agreeWith(const IPubAgreeKey& peer,
                                                          SecByteBlock& secret) const
{
    const auto* rsaPeer = dynamic_cast<const PubAgreeKeyRSA*>(&peer);
    if (!rsaPeer)
        throw HALMORA_ERROR(HEC_KeyTypeMismatch);
    secret = randomBytes(agreedSecretSize);
    return std::make_unique<RSAPubAgreeInfo>(rsaPeer->encrypt(secret));
}

SecByteBlock PrivAgreeKeyRSA::decryptAgreeInfo(const IPubAgreeInfo& info) const
{
    return decrypt(ciphertextOf<RSAPubAgreeInfo>(info));
}

SecByteBlock PrivAgreeKeyRSA::decryptGroupAgreeInfo(const IPubGroupAgreeInfo& info) const
{
    return decrypt(ciphertextOf<RSAPubGroupAgreeInfo>(info));
}

SecByteBlock PrivAgreeKeyRSA::decrypt(const SecByteBlock& ciphertext) const
{
    const Scheme::Decryptor decryptor(key.function());
    // The length is compared first because Crypto++ reports a wrong one as an invalid argument.
    // Here a wrong length, a number not below the modulus and bad padding all end in the same
    // InvalidCiphertext.
    if (ciphertext.size() == decryptor.FixedCiphertextLength() &&
        CryptoPP::Integer(ciphertext, ciphertext.size()) < key.function().GetModulus()) {
        CryptoPP::AutoSeededRandomPool random;
        SecByteBlock secret(decryptor.FixedMaxPlaintextLength());
        const CryptoPP::DecodingResult result =
            decryptor.Decrypt(random, ciphertext, ciphertext.size(), secret);
        // The buffer has room for the longest plaintext, so the result is cut to the length
        // actually decoded.
        if (result.isValidCoding)
            return {secret.data(), result.messageLength};
    }
    throw CryptoPP::InvalidCiphertext("The secret was not encrypted for this key.");
}

std::unique_ptr<IPubAgreeKey> PrivAgreeKeyRSA::getPublicKey() const
{
    return std::make_unique<PubAgreeKeyRSA>(key.publicHalf());
}

void PrivAgreeKeyRSA::encodeKeyMaterial(BufferedTransformation& target) const
{
    key.DEREncode(target);
}

void PrivAgreeKeyRSA::decodeKeyMaterial(BufferedTransformation& source)
{
    key.BERDecode(source);
}

// Puts the type in front of the key material. BERDecode refuses to read this record back;
// decodeKeyMaterial reads the part after the type.
void PrivAgreeKeyRSA::DEREncode(BufferedTransformation& target) const
{
    ASN1::encodeSequence(target, ASN1::EnumeratedField{rsaPrivateKeyType},
                         [this](BufferedTransformation& record) { encodeKeyMaterial(record); });
}

void PrivAgreeKeyRSA::BERDecode(BufferedTransformation&)
{
    throw HALMORA_ERROR(HEC_NotPermittedOperation);
}

} // namespace Halmora::ICA
