/*
 * Uploads a file's content, downloads it in two stages and keeps the local log in line with the
 * result. An upload sends the data through `ContentCheck`, compression and a literal packet into
 * the sink. `downloadHeader` reads only as far as the statistics and parks the half-read source in
 * `pendingSource`; the caller then either goes on with `downloadContent` or drops it with
 * `discardPendingContent`. Failures inside the filters come back through the cloud error, so it is
 * asked for as well as the pump's result.
 */
#include "HighLevel/HighLevelFile.h"

#include "HighLevel/ILocalLog.h"
#include "Util/ASN1/ByteStreams.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/LiteralPacket.h"
#include "Util/Logging.h"

#include <cryptopp/sha.h>

namespace Halmora::HighLevel {
namespace {

/// Small, so that little is decoded of a content that may not be wanted.
constexpr CryptoPP::lword headerStepBytes = 64;

/// Ends the message only for the content that the header announces. Anything else is a file that was edited
/// while it was read, and may be a mix of two versions.
class ContentCheck final : public CryptoPP::Bufferless<CryptoPP::Filter> {
public:
    ContentCheck(const FileStats& expected, std::function<void()> onMismatch,
                 BufferedTransformation* attachment)
        : expected(expected), onMismatch(std::move(onMismatch))
    {
        // `Detach` puts the attachment in place of the current one and takes ownership of it.
        Detach(attachment);
    }

    // Passes data on while it can still be the expected content, and the message end only once
    // size and digest match. With 10 bytes expected, blocks of 6 and 4 pass; an 11th byte is held
    // back, and so is the end of a message that stops at 8.
    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override
    {
        size += length;
        hash.Update(data, length);
        if (size <= expected.size && (messageEnd == 0 || isExpectedContent()))
            return AttachedTransformation()->Put2(data, length, messageEnd, blocking);

        // Later blocks of the same message can end up here too, but the callback runs only once.
        if (onMismatch)
            std::exchange(onMismatch, nullptr)();
        // In Crypto++ 0 means that nothing is left to process, so the source goes on as if the
        // data had been taken.
        return 0;
    }

private:
    bool isExpectedContent()
    {
        SecByteBlock digest(hash.DigestSize());
        // `Final` restarts the hash while `size` keeps counting, so one object can check one
        // message only.
        hash.Final(digest);
        return size == expected.size && asText(digest) == expected.digest;
    }

    const FileStats expected;
    std::function<void()> onMismatch;
    std::uint64_t size = 0;
    CryptoPP::SHA512 hash;
};

// Reverses what `upload` puts into the header: the number is the size, the header bytes are the
// raw digest, which the statistics hold as text.
FileStats statsFromHeader(const ASN1::LiteralDPPacket& header)
{
    // With a time that can't be stored the file would be downloaded again for ever.
    return {ASN1::nearestWritableTime(header.getTime()), header.getNumber(),
            std::string(asText(header.getHeaderBytes()))};
}

} // namespace

HighLevelFile::HighLevelFile(const Uri& own, const Uri& parent, const SerializableMetadata& metadata,
                             std::wstring parentPath, std::shared_ptr<ILocalLog> localLog,
                             std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : HighLevelFile(SerializableMemento(parent, own), FileStats(), metadata, std::move(parentPath),
                    std::move(localLog), std::move(cloudFileSystem))
{}

HighLevelFile::HighLevelFile(SerializableMemento memento, FileStats stats,
                             const SerializableMetadata& metadata, std::wstring parentPath,
                             std::shared_ptr<ILocalLog> localLog,
                             std::shared_ptr<LowLevel::ILowLevelFileSystem> cloudFileSystem)
    : Serializable(std::move(memento), metadata, std::move(parentPath), std::move(localLog),
                   std::move(cloudFileSystem)),
      stats(std::move(stats))
{}

bool HighLevelFile::upload(std::unique_ptr<CryptoPP::Source> content, unsigned keyVersion,
                           const FileStats& contentStats, const ICanSyncProvider& canSync,
                           const std::wstring& caption, const std::wstring& uriText)
{
    stats = contentStats;
    auto chain = buildUploadSink(keyVersion, false);
    if (!chain) {
        logMissingSink("FileUri");
        return false;
    }

    const SecByteBlock digest = toBytes(stats.digest);
    // The header goes out ahead of the content, so size and digest have to be known before the
    // first byte is read.
    chain = std::make_unique<ASN1::LiteralDPEncoderFilter>(stats.time, digest, stats.size,
                                                           ASN1::ExtensionList(), chain.release());
    chain = std::make_unique<ASN1::CompressedDataPacketEncoderFilter>(chain.release());
    const auto stopForEdit = [this] {
        HALMORA_LOG(Notification, "The file was changed during its upload: ", getPath());
        setCloudError(HEC_PumpAllStoppedError);
    };
    // The chain is built from its end, so the filter made last sees the data first: the check runs
    // on the plain content, before compression.
    content->Attach(new ContentCheck(stats, stopForEdit, chain.release()));

    const Progress progress{caption, SyncActionType::Upload, uriText, stats.size};
    // `ContentCheck` throws nothing when it holds data back, so only the cloud error set by
    // `stopForEdit` tells of an edit.
    if (!pumpAll(std::move(content), canSync, progress) || getCloudError() != HEC_NoError)
        return false;
    // Comes before `saveLocalState`, which stores the memento.
    saveEtagAfterUpload("FileRelPath", "FileUri");
    saveLocalState();
    return true;
}

DownloadResult HighLevelFile::downloadHeader(const ICanSyncProvider& canSync,
                                             std::unique_ptr<BufferedTransformation> target)
{
    HALMORA_LOG(Notification, "Pre downloading file. ", "File path: ", getPath());
    discardPendingContent();

    // The limit is 0 until the header's packet exists to ask. The raw pointer stays usable because
    // the filters around it own the object.
    auto* content = new ASN1::ByteLimit([] { return std::uint64_t{0}; }, target.release());
    auto reader =
        std::make_unique<ASN1::LiteralDPDecoderFilter>(new ASN1::CompressedDPDecoderFilter(content));
    const ASN1::LiteralDPPacket& header = reader->getPacket();
    // The header is read before any content, which a writer could make inflate until the disk is full.
    content->setLimit([&header] { return header.getNumber(); });
    auto source = buildSource(false, std::move(reader));
    if (!source)
        return fileResultWithoutContent();

    CryptoPP::lword moved = 0;
    // The header is checked before the loop's condition, so one that is completed by the last
    // bytes still counts. A header that ends at byte 100 needs two steps, 64 and 128, if no filter
    // holds bytes back.
    do {
        if (!pumpGuarded([&] { moved = source->Pump(headerStepBytes); }))
            return DownloadResult::Failed;
        if (header.isHeaderComplete()) {
            stats = statsFromHeader(header);
            fileEtag = serverEtag;
            pendingSource = std::move(source);
            return DownloadResult::Downloaded;
        }
    } while (moved != 0 && canSync.canSync());

    source.reset();
    // With no cloud error, the data ended early or `canSync` said stop; either way there is no
    // header to go by.
    return getCloudError() == HEC_NoError ? DownloadResult::Failed : fileResultWithoutContent();
}

// Needs a `downloadHeader` that returned `Downloaded`, and continues where that stopped. The
// source is handed over to the pump, so a new attempt starts with the header again.
DownloadResult HighLevelFile::downloadContent(const ICanSyncProvider& canSync, std::uint64_t totalBytes,
                                              const std::wstring& caption, const std::wstring& uriText)
{
    const Progress progress{caption, SyncActionType::Download, uriText, totalBytes};
    if (!pendingSource || !pumpAll(std::move(pendingSource), canSync, progress) ||
        getCloudError() != HEC_NoError)
        return fileResultWithoutContent();

    fileEtag = serverEtag;
    // Only now, with all of the content through, does the ETag become the last known one;
    // `downloadHeader` just notes it in `fileEtag`.
    setLastKnownEtag(fileEtag);
    return DownloadResult::Downloaded;
}

void HighLevelFile::discardPendingContent()
{
    pendingSource.reset();
}

DownloadResult HighLevelFile::fileResultWithoutContent() const
{
    const DownloadResult result = resultWithoutContent();
    return result == DownloadResult::NeverExisted ? DownloadResult::Failed : result;
}

// A `localTime` that is set takes precedence over the time in the statistics.
void HighLevelFile::saveLocalState() const
{
    // The ETag goes last: after a crash it must not vouch for statistics that were never stored.
    localLog->saveFile({localTime.value_or(stats.time), stats.size, stats.digest}, getUri());
    localLog->saveSerializable(memento);
}

HalmoraErrorCode HighLevelFile::deleteInCloud()
{
    const Uri uri = getUri();
    const HalmoraErrorCode result = Serializable::deleteInCloud();
    // A file that is already gone counts as deleted here, though the caller still gets the
    // original code. After any other error the local entries stay.
    if (result == HEC_NoError || result == HEC_CloudUriDeleted || result == HEC_CloudUriNeverExisted) {
        // The reverse of the order in `saveLocalState`: a crash in between leaves statistics
        // without an ETag, not an ETag without statistics.
        localLog->deleteSerializable(uri);
        localLog->deleteFileEntry(uri);
    }
    return result;
}

} // namespace Halmora::HighLevel
