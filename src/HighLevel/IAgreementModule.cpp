/*
 * Picks the class for a stored agreement module by looking at its type number before decoding it,
 * and builds the field decoder that takes in optional extensions.
 */
#include "HighLevel/AAM_RSA.h"
#include "Util/ASN1/ASNObjects.h"

namespace Halmora::HighLevel {
namespace {

/// Enough for the identifier, the length and the type.
constexpr std::size_t moduleHeadSize = 32;

unsigned peekModuleType(const BufferedTransformation& source)
{
    if (!ASN1::nextIs(source, Tag::AgreementModuleRSA))
        throw ASN1::BERDecodeErr("This ASN.1 object is not an Agreement Module Packet!");

    // CopyTo leaves the source as it is, so `decodeAgreementModule` can still hand the whole
    // module, identifier included, to the class that it picks.
    CryptoPP::ByteQueue head;
    source.CopyTo(head, moduleHeadSize);
    byte classOctet = 0;
    std::uint64_t number = 0;
    std::size_t length = 0;
    ASN1::BERIdentifierDecode(head, classOctet, number);
    CryptoPP::BERLengthDecode(head, length);
    return ASN1::decodeAs<unsigned>(head);
}

} // namespace

std::function<void(BufferedTransformation&)> reservedExtensions(const char* complaint)
{
    // The function keeps only the pointer, so the complaint must live as long as the function
    // does, as a string literal does.
    return [complaint](BufferedTransformation& source) {
        if (!ASN1::nextIs(source, Tag::ReservedExtensions))
            return;
        ASN1::decodeRecord(source, Tag::ReservedExtensions, [complaint](BufferedTransformation& wrapper) {
            ASN1::refuseCriticalExtensions(wrapper, complaint);
        });
    };
}

std::unique_ptr<IAgreementModule> decodeAgreementModule(BufferedTransformation& source)
{
    if (peekModuleType(source) != AAM_RSA::moduleType)
        throw ASN1::BERDecodeErr("This AAM is unknown.");
    auto module = std::make_unique<AAM_RSA>();
    module->BERDecode(source);
    return module;
}

} // namespace Halmora::HighLevel
