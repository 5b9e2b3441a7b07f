#pragma once

#include "ICA/Keys/KeyType.h"
#include "Util/Bytes.h"
#include "Util/Clonable.h"

#include <cryptopp/asn.h>

#include <memory>

// Signing keys vouch for certificates and messages; agreement keys receive small secrets. A key changes only
// by being read or assigned, so threads may share a constant one. Where a function takes a stream, it takes
// every byte that the stream holds.

namespace Halmora::ICA {

using CryptoPP::OID;
using CryptoPP::RandomNumberGenerator;

class IPrivAgreeKey;

/// Stored as an X.509 SubjectPublicKeyInfo.
class IPubKey : public ASN1Object, public Util::Clonable<std::unique_ptr<IPubKey>> {
public:
    virtual OID algorithmOid() const = 0;
    /// A signing key never equals an agreement key, even one of the same numbers.
    virtual bool equals(const IPubKey& other) const = 0;
};

class IPubSignKey : public IPubKey {
public:
    virtual int keyKind() const = 0;
    virtual int keyKindVersion() const = 0;

    /// False also for an unknown algorithm. Throws `CryptoPP::Exception` when the key itself is unusable.
    virtual bool verify(const SecByteBlock& signature, const SecByteBlock& message,
                        const OID& algorithm) const = 0;
    virtual bool verifyStream(const SecByteBlock& signature, BufferedTransformation& message,
                              const OID& algorithm) const = 0;

    virtual SecByteBlock publicKeyDer() const = 0;
    virtual SecByteBlock toPem() const = 0;

    /// Both use the hash of the key's own algorithm.
    virtual SecByteBlock hashStream(BufferedTransformation& message) const = 0;
    virtual SecByteBlock hashBytes(const SecByteBlock& message) const = 0;
};

class IPubAgreeKey : public IPubKey {
public:
    /// `clone`, for a holder of this interface.
    virtual std::unique_ptr<IPubAgreeKey> cloneAgreeKey() const = 0;
    /// A new key pair of this key's type.
    virtual std::unique_ptr<IPrivAgreeKey> newPrivateKey() const = 0;
    virtual KeyType keyType() const = 0;
};

/// The secret of an invitation, encrypted for one receiver.
class IPubAgreeInfo : public ASN1Object, public Util::Clonable<std::unique_ptr<IPubAgreeInfo>> {
public:
    /// Reads what follows the type in the record.
    virtual void decodeBody(BufferedTransformation& source) = 0;
};

/// The secret of a group, encrypted for one member.
class IPubGroupAgreeInfo : public ASN1Object {
public:
    /// Reads what follows the type in the record.
    virtual void decodeBody(BufferedTransformation& source) = 0;
};

/// Stored as a typed record, which only `decodePrivSignKey` reads: `BERDecode` throws
/// `HEC_NotPermittedOperation`.
class IPrivSignKey : public ASN1Object, public Util::Clonable<std::unique_ptr<IPrivSignKey>> {
public:
    virtual int keyKind() const = 0;
    virtual int keyKindVersion() const = 0;

    virtual SecByteBlock sign(const SecByteBlock& message, RandomNumberGenerator& random) const = 0;
    virtual SecByteBlock signStream(BufferedTransformation& message, RandomNumberGenerator& random) const = 0;
    virtual OID signatureAlgorithmOid() const = 0;

    /// A PKCS#8 PrivateKeyInfo.
    virtual SecByteBlock privateKeyDer() const = 0;
    /// `privateKeyDer` inside the armour of an RSA private key, which is how the service expects it.
    virtual SecByteBlock toPem() const = 0;
    virtual SecByteBlock publicKeyPem() const = 0;
    virtual std::unique_ptr<IPubSignKey> getPublicKey() const = 0;

    /// The PKCS#8 PrivateKeyInfo without the typed record around it.
    virtual void encodeKeyMaterial(BufferedTransformation& target) const = 0;
    virtual void decodeKeyMaterial(BufferedTransformation& source) = 0;
};

/// Stored as a typed record, which only `decodePrivAgreeKey` reads: `BERDecode` throws
/// `HEC_NotPermittedOperation`.
class IPrivAgreeKey : public ASN1Object, public Util::Clonable<std::unique_ptr<IPrivAgreeKey>> {
public:
    /// Draws a new `secret` and returns it encrypted for the peer. Throws `HEC_KeyTypeMismatch` for a peer
    /// whose key is of another algorithm.
    virtual std::unique_ptr<IPubAgreeInfo> agreeWith(const IPubAgreeKey& peer,
                                                     SecByteBlock& secret) const = 0;

    /// Both throw `HEC_PublicInfoTypeMismatch` for an info of another algorithm, and `CryptoPP::Exception`
    /// for one that wasn't made for this key.
    virtual SecByteBlock decryptAgreeInfo(const IPubAgreeInfo& info) const = 0;
    virtual SecByteBlock decryptGroupAgreeInfo(const IPubGroupAgreeInfo& info) const = 0;

    virtual std::unique_ptr<IPubAgreeKey> getPublicKey() const = 0;

    /// The PKCS#8 PrivateKeyInfo without the typed record around it.
    virtual void encodeKeyMaterial(BufferedTransformation& target) const = 0;
    virtual void decodeKeyMaterial(BufferedTransformation& source) = 0;
};

/// Throws `HEC_PrivKeySignPrivateKeyTypeUnknown` for an algorithm that we don't know.
std::unique_ptr<IPrivSignKey> decodePrivSignKey(BufferedTransformation& source);
/// Throws `HEC_PrivKeyAgreePrivateKeyTypeUnknown` for an algorithm that we don't know.
std::unique_ptr<IPrivAgreeKey> decodePrivAgreeKey(BufferedTransformation& source);
/// Throws `HEC_PubKeyAgreeInfoUnknown` for an algorithm that we don't know.
std::unique_ptr<IPubAgreeInfo> decodePubAgreeInfo(BufferedTransformation& source);

void encodePrivSignKey(BufferedTransformation& target, const IPrivSignKey& key);
void encodePrivAgreeKey(BufferedTransformation& target, const IPrivAgreeKey& key);

} // namespace Halmora::ICA
