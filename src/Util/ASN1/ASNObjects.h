#pragma once

#include "Util/ASN1/Record.h"
#include "Util/Clonable.h"

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Halmora::Util::ASN1 {

using CryptoPP::OID;

/// Wide text as a record of its own, for the keys and values of maps.
class Asn1String : public std::wstring, public ASN1Object, public Clonable<std::unique_ptr<Asn1String>> {
public:
    using std::wstring::wstring;
    Asn1String() = default;
    Asn1String(std::wstring text) : std::wstring(std::move(text)) {}

    std::unique_ptr<Asn1String> clone() const override { return std::make_unique<Asn1String>(*this); }
    void DEREncode(BufferedTransformation& target) const override { derEncodeUtf8String(target, *this); }
    void BERDecode(BufferedTransformation& source) override { berDecodeString(source, *this); }
};

/// A wiping byte block as a record of its own, ordered like `BytesLess`.
class Asn1SecByteBlock : public SecByteBlock, public ASN1Object {
public:
    Asn1SecByteBlock() = default;
    Asn1SecByteBlock(const SecByteBlock& bytes) : SecByteBlock(bytes) {}

    bool operator<(const Asn1SecByteBlock& other) const { return BytesLess()(*this, other); }

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;
};

/// An unsigned number, or a flag, as a record of its own.
template <std::unsigned_integral Value>
class ASN1Integer : public ASN1Object {
public:
    ASN1Integer(Value value = {}) : value(value) {}

    operator Value() const { return value; }

    void DEREncode(BufferedTransformation& target) const override { encode(target, value); }
    void BERDecode(BufferedTransformation& source) override { decode(source, value); }

    Value value;
};

using ASNUnsigned = ASN1Integer<std::uint32_t>;
using ASNBool = ASN1Integer<bool>;

/// 1.2.840.113549.1.9.1
OID emailAddressOid();

/// IA5String for an e-mail address, UTF8String for every other attribute.
byte stringTagForAttribute(const OID& type);

/// An X.500 name. Each attribute is a relative distinguished name of its own, also after reading one that
/// held several.
class ASNName : public ASN1Object {
public:
    void add(const OID& type, std::wstring text);
    /// Finds the first attribute of the type.
    bool find(const OID& type, std::wstring& text) const;

    bool operator==(const ASNName& other) const { return attributes == other.attributes; }

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

private:
    std::vector<std::pair<OID, std::wstring>> attributes;
};

/// An X.509 extension.
class Extension : public ASN1Object {
public:
    Extension() = default;
    /// A critical one, as all of ours are.
    Extension(const OID& oid, const SecByteBlock& value) : oid(oid), critical(true), value(value) {}

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    OID oid;
    bool critical = false;
    SecByteBlock value;
};

/// Extensions by their OID. Of two with the same OID, reading keeps the first.
class ExtensionList : public std::map<OID, Extension>, public ASN1Object {
public:
    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;
};

/// An element that may be missing.
template <class T>
class OptionalElement : public std::optional<T> {
public:
    /// Reads the next element if it has this identifier; else changes neither the source nor this.
    void readOptionalElement(BufferedTransformation& source, byte classOctet, std::uint64_t number)
    {
        if (nextIs(source, classOctet, number))
            this->emplace().BERDecode(source);
    }
};

/// A field for `decodeRecord`: the extension list with which a later version may end a record. It is read
/// when it is there, and dropped.
void ignoredExtensions(BufferedTransformation& source);

/// The same, but a critical extension is a `BERDecodeErr` with this text.
void refuseCriticalExtensions(BufferedTransformation& source, const std::string& complaint);

} // namespace Halmora::Util::ASN1
