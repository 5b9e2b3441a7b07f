#include "Util/ASN1/Batcher.h"

#include <algorithm>
#include <utility>

namespace Halmora::Util::ASN1 {
namespace {

/// Long enough to hide the walk down the chain, short enough to stay in the processor's cache.
constexpr std::size_t batchSize = 16 * 1024;
/// From this length on, a run is cheaper to pass on than to copy.
constexpr std::size_t longRun = 4 * 1024;

} // namespace

Batcher::Batcher(Consumer consumer) : consumer(std::move(consumer)), buffer(batchSize) {}

void Batcher::release()
{
    if (gathered > 0)
        consumer({buffer.data(), std::exchange(gathered, 0)});
}

std::size_t Batcher::Put2(const byte* data, std::size_t length, int, bool)
{
    if (length >= longRun) {
        release();
        consumer({data, length});
        return 0;
    }

    if (length > batchSize - gathered)
        release();
    std::copy_n(data, length, buffer.data() + gathered);
    gathered += length;
    return 0;
}

} // namespace Halmora::Util::ASN1
