/*
 * Writes and reads the ASN.1 records for wiped byte blocks, names and X.509 extensions. Writers
 * nest encoders and close them from the inside out; readers take elements until the enclosing one
 * ends. Names and extension lists empty themselves before they read, so an object can be used
 * again. Two helpers consume an extension list if one comes next in a source: one drops it, the
 * other throws if an entry is critical.
 */
#include "Util/ASN1/ASNObjects.h"

#include "Util/StringHelper.h"

namespace Halmora::Util::ASN1 {

void Asn1SecByteBlock::DEREncode(BufferedTransformation& target) const
{
    CryptoPP::DEREncodeOctetString(target, *this);
}

void Asn1SecByteBlock::BERDecode(BufferedTransformation& source)
{
    CryptoPP::BERDecodeOctetString(source, *this);
}

OID emailAddressOid()
{
    return OID(1) + 2 + 840 + 113549 + 1 + 9 + 1;
}

byte stringTagForAttribute(const OID& type)
{
    return type == emailAddressOid() ? CryptoPP::IA5_STRING : CryptoPP::UTF8_STRING;
}

void ASNName::add(const OID& type, std::wstring text)
{
    attributes.emplace_back(type, std::move(text));
}

bool ASNName::find(const OID& type, std::wstring& text) const
{
    // A linear search in the order of adding. If no attribute matches, `text` keeps what it held.
    for (const auto& attribute : attributes) {
        if (attribute.first == type) {
            text = attribute.second;
            return true;
        }
    }
    return false;
}

void ASNName::DEREncode(BufferedTransformation& target) const
{
    DERSequenceEncoder name(target);
    for (const auto& [type, text] : attributes) {
        const byte stringTag = stringTagForAttribute(type);
        // Each pair gets a SET of its own: three attributes become three SETs with one SEQUENCE
        // each.
        DERGeneralEncoder relativeName(name, setIdentifier);
        DERSequenceEncoder attribute(relativeName);
        type.DEREncode(attribute);
        CryptoPP::DEREncodeTextString(attribute, StringHelper::encodeAsn1Text(text, stringTag), stringTag);
        // An encoder gathers its content and writes tag and length only at its message end, so the
        // inner one has to end before the outer one.
        attribute.MessageEnd();
        relativeName.MessageEnd();
    }
    name.MessageEnd();
}

void ASNName::BERDecode(BufferedTransformation& source)
{
    const auto pairs = untilEnd([this](BERGeneralDecoder& attribute) {
        // The constructor reads the OID from the stream, so this has to come before the text is
        // decoded.
        const OID type(attribute);
        add(type, decodeAs<std::wstring>(attribute));
    });
    const auto relativeName = untilEnd([&](BERGeneralDecoder& set) { decodeSequence(set, pairs); });

    // An error further on leaves the attributes read up to then, not the former ones.
    attributes.clear();
    decodeSequence(
        source, untilEnd([&](BERGeneralDecoder& name) { decodeRecord(name, setIdentifier, relativeName); }));
}

void Extension::DEREncode(BufferedTransformation& target) const
{
    DERSequenceEncoder extension(target);
    oid.DEREncode(extension);
    encode(extension, critical, value);
    extension.MessageEnd();
}

void Extension::BERDecode(BufferedTransformation& source)
{
    BERSequenceDecoder extension(source);
    oid.BERDecode(extension);
    OptionalElement<ASNBool> flag;
    // If the next element isn't a BOOLEAN, nothing is consumed and the value is read from there. A
    // missing flag counts as false.
    flag.readOptionalElement(extension, universalPrimitive, CryptoPP::BOOLEAN);
    critical = flag.value_or(false);
    decode(extension, value);
    // Throws if anything follows the value within the sequence.
    extension.MessageEnd();
}

void ExtensionList::DEREncode(BufferedTransformation& target) const
{
    encodeSequence(target, [this](DERGeneralEncoder& list) {
        for (const auto& entry : *this)
            entry.second.DEREncode(list);
    });
}

void ExtensionList::BERDecode(BufferedTransformation& source)
{
    clear();
    decodeSequence(source, untilEnd([this](BERGeneralDecoder& list) {
                       const auto extension = decodeAs<Extension>(list);
                       emplace(extension.oid, extension);
                   }));
}

void ignoredExtensions(BufferedTransformation& source)
{
    // The list is decoded into a temporary, so a malformed one still throws although its content
    // is dropped.
    OptionalElement<ExtensionList>().readOptionalElement(source, universalConstructed, CryptoPP::SEQUENCE);
}

void refuseCriticalExtensions(BufferedTransformation& source, const std::string& complaint)
{
    if (!nextIs(source, universalConstructed, CryptoPP::SEQUENCE))
        return;
    // The whole list is decoded before the first flag is looked at, so a malformed entry raises
    // its own error and not the complaint.
    for (const auto& [oid, extension] : decodeAs<ExtensionList>(source)) {
        if (extension.critical)
            throw BERDecodeErr(complaint);
    }
}

} // namespace Halmora::Util::ASN1
