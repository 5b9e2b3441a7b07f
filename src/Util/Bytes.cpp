/*
 * Helpers that build, join, drain and randomly fill wiped byte blocks.
 */
#include "Util/Bytes.h"

#include <cryptopp/osrng.h>

namespace Halmora {

SecByteBlock toBytes(std::string_view text)
{
    // The length comes from the view, so zero octets inside the text are kept and no terminator is
    // added.
    return {reinterpret_cast<const byte*>(text.data()), text.size()};
}

SecByteBlock concatenate(std::initializer_list<SecByteBlock> pieces)
{
    SecByteBlock whole;
    for (const SecByteBlock& piece : pieces)
        whole += piece;
    return whole;
}

SecByteBlock takeAll(BufferedTransformation& source)
{
    SecByteBlock bytes(source.MaxRetrievable());
    // An empty source gives an empty block without a read.
    if (!bytes.empty())
        source.Get(bytes, bytes.size());
    return bytes;
}

SecByteBlock randomBytes(std::size_t count)
{
    SecByteBlock bytes(count);
    CryptoPP::AutoSeededRandomPool().GenerateBlock(bytes, count);
    return bytes;
}

} // namespace Halmora
