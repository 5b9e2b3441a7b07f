/*
 * Finds a target by its corpus name and holds the rules by which targets judge a run. A refusal
 * listed for the reader makes `accepts` return false, while a broken promise or an unlisted error
 * code becomes a `std::logic_error` that should reach the caller of `run`. The refusal sets are
 * built on one another, so a code added to the text refusals also counts for certificates and
 * messages.
 */
#include "fuzz/Target.h"

#include "Util/HalmoraError.h"

namespace Halmora::Fuzz {

std::unique_ptr<Target> makeTarget(std::string_view name)
{
    // The table holds functions rather than targets, so a lookup builds just the target asked for.
    const std::map<std::string_view, std::unique_ptr<Target> (*)()> makers = {
        {"certificate", makeCertificateTarget},
        {"directory", makeDirectoryTarget},
        {"group", makeGroupTarget},
        {"menu-reply", makeMenuReplyTarget},
        {"message", makeMessageTarget},
        {"packets", makePacketsTarget},
        {"profile", makeProfileTarget},
        {"service-reply", makeServiceReplyTarget}};
    return makers.contains(name) ? makers.at(name)() : nullptr;
}

void require(bool holds, const char* promise)
{
    if (!holds)
        throw std::logic_error(std::string("Broken promise: ") + promise);
}

Refusals operator+(Refusals some, const Refusals& more)
{
    some.insert(more.begin(), more.end());
    return some;
}

Refusals textRefusals()
{
    return {HEC_ASN1NotStringType, HEC_ASN1UnsupportedStringType, HEC_StringConversionError};
}

Refusals certificateRefusals()
{
    return textRefusals() + Refusals{HEC_CertificateIsNotVerifiedAfterDecoding,
                                     HEC_CertificateKeyUsageTypeNotSupported,
                                     HEC_CertificateSubjectCommonNameNotFound};
}

Refusals messageRefusals()
{
    return certificateRefusals() + Refusals{HEC_MessageTypeUnknown, HEC_PubKeyAgreeInfoUnknown,
                                            HEC_MessageInvitationAdditionalDataUnknown,
                                            HEC_MessageRequestAdditionalDataUnknown,
                                            HEC_MessageOKAdditionalDataUnknown};
}

// A decoding error counts as a refusal even when the set is empty. A `require` that fails inside
// `read` is caught by neither handler and so stays a finding.
bool accepts(const Refusals& refusals, const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const ASN1::BERDecodeErr&) {
    } catch (const HalmoraError& error) {
        if (!refusals.contains(error.code))
            throw std::logic_error("Unexpected error: " + error.toString());
    }
    return false;
}

void requireStorable(const ASN1Object& record, ASN1Object&& blank)
{
    // Compares two encodings of the record, not the encoding with the original input, which may be
    // valid without being in this form.
    const SecByteBlock stored = ASN1::toDer(record);
    ASN1::fromDer(stored, blank);
    require(ASN1::toDer(blank) == stored, "a stored record comes back unchanged");
}

} // namespace Halmora::Fuzz
