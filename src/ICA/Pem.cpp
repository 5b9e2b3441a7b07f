/*
 * Frames DER bytes as base64 between a BEGIN and an END line, and takes them out again. Both
 * directions build those lines with one helper, so that `unwrap` finds what `wrap` writes.
 */
#include "ICA/Pem.h"

#include "Util/ASN1/Element.h"
#include "Util/Serialization/SerializationHelper.h"

namespace Halmora::ICA {
namespace {

std::string armourLine(std::string_view boundary, std::string_view label)
{
    return "-----" + std::string(boundary) + " " + std::string(label) + "-----";
}

} // namespace

SecByteBlock PemArmour::wrap(const SecByteBlock& der) const
{
    return toBytes(armourLine("BEGIN", label) + "\n") +
           Util::SerializationHelper::base64Encode(der, lineLength) +
           toBytes(armourLine("END", label) + "\n");
}

SecByteBlock PemArmour::unwrap(const SecByteBlock& text) const
{
    const std::string beginLine = armourLine("BEGIN", label);
    std::string_view rest = asText(text);
    if (const std::size_t begin = rest.find(beginLine); begin != rest.npos) {
        rest.remove_prefix(begin + beginLine.size());
        // Searched from behind the BEGIN line, so an earlier END is passed over. Without a later
        // one the text counts as holding no block.
        if (const std::size_t end = rest.find(armourLine("END", label)); end != rest.npos)
            return Util::SerializationHelper::base64Decode(rest.substr(0, end));
    }
    throw CryptoPP::BERDecodeErr("The text holds no " + std::string(label) + " block.");
}

} // namespace Halmora::ICA
