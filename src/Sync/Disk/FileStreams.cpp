/*
 * Connects open files to Crypto++ pipelines: a store that reads in blocks from its own position,
 * and a sink that gathers small puts into larger writes. Source and sink own their file. Whoever
 * writes has to finish with a message end, since until then the last bytes may be held in memory
 * alone.
 */
#include "Sync/Disk/FileStreams.h"

#include <algorithm>
#include <array>

namespace Halmora::Simple {
namespace {

using CryptoPP::lword;

constexpr std::size_t blockSize = 64 << 10;

class OpenFileStore : public CryptoPP::Store {
public:
    // What the file holds at this moment beyond the position. A file cut to less than has been
    // read gives 0, where a plain subtraction would wrap to a huge number.
    lword MaxRetrievable() const override
    {
        return std::max<lword>(file->status().size, position) - position;
    }

    std::size_t TransferTo2(BufferedTransformation& target, lword& byteCount, const std::string& channel,
                            bool blocking) override
    {
        // The count comes in as the wanted amount and goes out as the amount passed on, so it
        // restarts at 0, and the position moves by just that.
        const lword wanted = std::exchange(byteCount, 0);
        const std::size_t blocked = CopyRangeTo2(target, byteCount, wanted, channel, blocking);
        position += byteCount;
        return blocked;
    }

    std::size_t CopyRangeTo2(BufferedTransformation& target, lword& begin, lword end,
                             const std::string& channel, bool blocking) const override
    {
        while (begin < end) {
            const std::size_t size =
                file->readAt(position + begin, block.data(), std::min<lword>(end - begin, blockSize));
            // The end of the file, which may come before `end`; `begin` then tells how far the
            // copy got.
            if (size == 0)
                break;
            if (const std::size_t blocked = target.ChannelPut2(channel, block.data(), size, 0, blocking))
                return blocked;
            begin += size;
        }
        return 0;
    }

    std::optional<Posix::File> file;

private:
    void StoreInitialize(const CryptoPP::NameValuePairs&) override {}

    lword position = 0;
    mutable std::array<byte, blockSize> block;
};

class OpenFileSource : public CryptoPP::SourceTemplate<OpenFileStore> {
public:
    OpenFileSource(Posix::File file, std::unique_ptr<BufferedTransformation> attachment)
        : SourceTemplate(attachment.release())
    {
        // The base class builds the store, so the file can reach it only here, before anything is
        // pumped.
        m_store.file = std::move(file);
    }
};

class OpenFileSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit OpenFileSink(Posix::File file) : file(std::move(file)) {}

    void IsolatedInitialize(const CryptoPP::NameValuePairs&) override {}

    std::size_t Put2(const byte* data, std::size_t size, int messageEnd, bool) override
    {
        unwritten.insert(unwritten.end(), data, data + size);
        // With puts of 40 KiB the first is held, and the second makes 80 KiB, which go out in one
        // write.
        if (messageEnd || unwritten.size() >= blockSize) {
            file.write(unwritten.data(), unwritten.size());
            unwritten.clear();
        }
        if (messageEnd)
            file.sync();
        return 0;
    }

private:
    Posix::File file;
    std::vector<byte> unwritten;
};

} // namespace

std::unique_ptr<CryptoPP::Source> makeFileSource(Posix::File file,
                                                 std::unique_ptr<BufferedTransformation> attachment)
{
    return std::make_unique<OpenFileSource>(std::move(file), std::move(attachment));
}

std::unique_ptr<CryptoPP::Sink> makeFileSink(Posix::File file)
{
    return std::make_unique<OpenFileSink>(std::move(file));
}

} // namespace Halmora::Simple
