// The chains of filters between an object's plain bytes and the store, and the loop that drives them.

#include "HighLevel/Serializable.h"
#include "Util/ASN1/CompressedPacket.h"
#include "Util/ASN1/EncryptedPacket.h"
#include "Util/ASN1/IntegrityPacket.h"
#include "Util/Logging.h"
#include "Util/Notifications.h"

#include <cryptopp/zinflate.h>

#include <chrono>

namespace Halmora::HighLevel {
namespace {

/// A request to stop takes effect within one step.
constexpr CryptoPP::lword pumpStepBytes = 10'000;
constexpr std::chrono::milliseconds progressInterval(500);

/// Drops the bytes behind the outermost packet, which its reader refuses. A source whose bytes are refused
/// stops as if it were exhausted, and the chain might never be ended.
class TrailingBytesFilter final : public CryptoPP::Bufferless<CryptoPP::Filter> {
public:
    explicit TrailingBytesFilter(BufferedTransformation* attachment) { Detach(attachment); }

    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool blocking) override
    {
        AttachedTransformation()->Put2(data, length, messageEnd, blocking);
        return 0;
    }
};

} // namespace

void emitSyncAction(const std::wstring& caption, FileType type, SyncActionType action,
                    const std::wstring& path, float progress, const std::wstring& uriText, bool finished,
                    bool failed)
{
    syncActionSignal(caption, type, action, path, progress, uriText, finished, failed);
}

std::unique_ptr<BufferedTransformation> Serializable::buildUploadSink(unsigned keyVersion, bool compress)
{
    auto sink = cloudFileSystem->createSink(beginTransfer());
    if (!sink && cloudError == HEC_NoError)
        setCloudError(HEC_LowLevelUnknownError);
    if (cloudError != HEC_NoError)
        return nullptr;

    auto head = buildEncryptFilter(keyVersion, std::move(sink));
    if (head && compress)
        return std::make_unique<ASN1::CompressedDataPacketEncoderFilter>(head.release());
    return head;
}

std::unique_ptr<BufferedTransformation>
Serializable::buildEncryptFilter(unsigned keyVersion, std::unique_ptr<BufferedTransformation> target)
{
    const Util::IKey* key = getNewestKey(keyVersion);
    if (!key) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_KeysOutOfDateError).addParameter("Uri", getUri()));
        return nullptr;
    }
    const SecByteBlock salt = randomBytes(ASN1::integritySaltSize);
    return key->createEncryptFilter(
        new ASN1::IntegrityPacket(key->getKeyBytes(), key->getKeyVersion(), salt, target.release()));
}

void Serializable::logMissingSink(const std::string& uriParameter) const
{
    const HalmoraErrorCode cause = cloudError != HEC_NoError ? cloudError : HEC_LowLevelUnknownError;
    HALMORA_LOG(Error, HALMORA_ERROR(HEC_SyncSinkIsNullError)
                           .setChild(HALMORA_ERROR_FROM(cause)
                                         .addParameter(uriParameter, getUri())
                                         .addParameter("RelPath", getPath())));
}

std::unique_ptr<CryptoPP::Source> Serializable::openSource()
{
    auto source = cloudFileSystem->createSource(beginTransfer());
    if (!source && cloudError == HEC_NoError) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_SyncSourceIsNullError).addParameter("Uri", getUri()));
        setCloudError(HEC_LowLevelUnknownError);
    }
    return cloudError == HEC_NoError ? std::move(source) : nullptr;
}

std::unique_ptr<CryptoPP::Source>
Serializable::buildSource(bool compressed, std::unique_ptr<BufferedTransformation> attachment)
{
    auto source = openSource();
    if (!source || (etagSet && serverEtag == memento.lastKnownEtag))
        return nullptr;

    auto chain = std::move(attachment);
    if (compressed)
        chain = std::make_unique<ASN1::CompressedDPDecoderFilter>(chain.release());
    Util::KeyRing cipherKeys = getKeys();
    Util::KeyRing macKeys = getKeys();
    chain =
        std::make_unique<ASN1::SymmetricallyEncryptedDPDecoderFilter>(std::move(cipherKeys), chain.release());
    chain = std::make_unique<ASN1::IntegrityProtectedDPFilter>(std::move(macKeys), chain.release());
    source->Attach(new TrailingBytesFilter(chain.release()));
    return source;
}

DownloadResult Serializable::resultWithoutContent() const
{
    switch (cloudError) {
    case HEC_NoError:
    case HEC_CloudEtagMatch: return DownloadResult::Unchanged;
    case HEC_CloudUriDeleted: return DownloadResult::Deleted;
    case HEC_CloudUriNeverExisted: return DownloadResult::NeverExisted;
    default: return DownloadResult::Failed;
    }
}

bool Serializable::pumpAll(std::unique_ptr<CryptoPP::Source> source, const ICanSyncProvider& canSync,
                           const Progress& progress)
{
    const bool reportsProgress = !progress.uriText.empty() && progress.totalBytes != 0;
    auto lastReport = std::chrono::steady_clock::now();
    std::uint64_t counted = 0;

    while (canSync.canSync()) {
        CryptoPP::lword moved = 0;
        if (!pumpGuarded([&] { moved = source->Pump(pumpStepBytes); }))
            return false;

        // The end would commit a cut upload, or bury the store's error under that of a cut packet.
        if (moved == 0)
            return cloudError == HEC_NoError &&
                   pumpGuarded([&] { source->AttachedTransformation()->MessageEnd(); });

        counted += pumpStepBytes;
        if (const auto now = std::chrono::steady_clock::now();
            reportsProgress && now - lastReport > progressInterval) {
            lastReport = now;
            emitSyncAction(progress.caption, FileType::File, progress.action, getPath(),
                           static_cast<float>(counted) / static_cast<float>(progress.totalBytes),
                           progress.uriText, false, false);
        }

        if (cloudError != HEC_NoError) {
            HALMORA_LOG(Warning, HALMORA_ERROR(HEC_SyncErrorWhilePumpAll)
                                     .setChild(HALMORA_ERROR_FROM(cloudError))
                                     .addParameter("Uri", getUri())
                                     .addParameter("RelPath", getPath()));
            return false;
        }
    }
    setCloudError(HEC_PumpAllStoppedError);
    return false;
}

bool Serializable::pumpGuarded(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const T_DerivedHalmoraError<HEC_SerHashVerificationError>&) {
        setCloudError(HEC_SerHashVerificationError);
    } catch (const CryptoPP::Inflator::UnexpectedEndErr&) {
        setCloudError(HEC_SerInflatorUnexpectedEndError);
    } catch (const CryptoPP::BERDecodeErr&) {
        setCloudError(HEC_BerDecodeError);
    } catch (const T_DerivedHalmoraError<HEC_LFSFileAccessError>& error) {
        // The local disk refused to give or take the content: the sync engine tells the user.
        HALMORA_LOG(Warning, HalmoraError(error).addParameter("Uri", getUri()).addParameter("RelPath", path));
        setCloudError(HEC_LFSFileAccessError);
    } catch (const std::exception& exception) {
        reportUnexpected(HEC_SerUnknownPumpError, exception);
    }
    return false;
}

void Serializable::reportUnexpected(HalmoraErrorCode code, const std::exception& cause)
{
    setCloudError(code);
    HALMORA_LOG(Critical, HALMORA_ERROR_FROM(code)
                              .addParameter("CausedByErrorsMessage", cause.what())
                              .addParameter("RelPath", path)
                              .addParameter("Uri", getUri()));
}

} // namespace Halmora::HighLevel
