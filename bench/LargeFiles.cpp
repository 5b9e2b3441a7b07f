/*
 * Measures what the transfer chain costs for one large file. For CPU time, a `CloudFile` on a
 * store in memory runs beside a `BareFile` that calls the same kinds of primitives directly, once
 * with random content and once with text. For memory, a file of 1 GiB goes through a store on
 * disk, and the peak of resident memory is set against the level just before. The downloads take
 * what the uploads left behind, so they have to come second.
 */
#include "CloudFile.h"
#include "Content.h"
#include "DiskStore.h"
#include "Rows.h"
#include "Sync/Disk/LocalFileSystem.h"

#include <cryptopp/aes.h>
#include <cryptopp/hmac.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <cryptopp/zlib.h>

#include <fstream>

#include <malloc.h>

namespace Halmora::Bench {
namespace {

constexpr std::size_t cpuFileSize = 256 * mebibyte;
constexpr double cpuLimit = 1.25;
/// An upload takes long enough to even out by itself.
constexpr int downloadRuns = 3;

// This is 64 times the limit below, so a chain that held even a twentieth of the file, about 51
// MiB, would miss the row.
constexpr std::size_t memoryFileSize = 1024 * mebibyte;
constexpr double memoryLimitMebibytes = 16;

std::shared_ptr<LowLevel::ILowLevelFileSystem> newDiskStore(const std::wstring& user)
{
    return std::make_shared<DiskStore>(user);
}

/// Keeps the object that was uploaded last, in memory that is ready for it, as `BareFile` does.
class BufferStore final : public LowLevel::MemoryCloud {
public:
    explicit BufferStore(const std::wstring& user) : MemoryCloud(std::make_shared<LowLevel::MemoryBlob>())
    {
        setAuthData(AuthData(user, CredentialType::UserAndSecret, L""));
        // The extra tenth makes room for content that doesn't shrink, as random bytes don't, and
        // for what is added to it. CleanNew writes zeros, so the pages are in place before a
        // measurement starts.
        buffer.CleanNew(cpuFileSize + cpuFileSize / 10);
    }

    std::unique_ptr<BufferedTransformation> createSink(DiskStore::Binder binder) override
    {
        binder->setEtag(L"1");
        // `emplace` starts a new sink at the front of the buffer, so an upload overwrites the one
        // before. The sink stays in `stored` and the Redirector merely refers to it, which keeps
        // the count of bytes for `createSource`.
        return std::make_unique<CryptoPP::Redirector>(stored.emplace(buffer, buffer.size()));
    }

    std::unique_ptr<CryptoPP::Source> createSource(DiskStore::Binder binder) override
    {
        binder->setEtag(L"1");
        // Ends the source where the object ends and not where the buffer does. `stored` is empty
        // until `createSink` has run, so an upload must come first.
        return std::make_unique<CryptoPP::ArraySource>(buffer.data(), stored->TotalPutLength(), false);
    }

private:
    SecByteBlock buffer;
    std::optional<CryptoPP::ArraySink> stored;
};

/// The primitives of a transfer and nothing else, on runs that stay in the processor's cache. Like a push, it
/// hashes the content twice: once for the header, and once to see that it hasn't changed since.
class BareFile {
public:
    /// The memory for the ciphertext is touched here, so that no measurement pays for it.
    explicit BareFile(std::size_t size) { ciphertext.CleanNew(size + size / 100); }

    void upload(const std::string& content)
    {
        CryptoPP::SHA512 hash;
        Cfb::Encryption cipher(key, key.size(), zeroVector);
        Mac mac(key, key.size());
        CryptoPP::ArraySink compressed(ciphertext, ciphertext.size());
        CryptoPP::ZlibCompressor compressor(new CryptoPP::Redirector(compressed));

        // CalculateDigest leaves the hash restarted, so the same object can serve the second pass
        // in the loop.
        hash.CalculateDigest(digest, reinterpret_cast<const byte*>(content.data()), content.size());
        length = 0;
        for (std::size_t done = 0; done < content.size(); done += runSize) {
            const auto* run = reinterpret_cast<const byte*>(content.data()) + done;
            const std::size_t size = std::min(runSize, content.size() - done);
            const bool isLast = done + size == content.size();
            hash.Update(run, size);
            // With 0 the compressor may hold data back for the next run; -1 ends the stream and
            // brings out the rest.
            compressor.Put2(run, size, isLast ? -1 : 0, true);

            // The compressor gives its output in bursts, so a run may add nothing. What is new is
            // encrypted in place and then goes into the MAC: if 100 bytes were out before the run
            // and 260 are now, `fresh` is 160 and both work on bytes 100 to 259.
            const std::size_t fresh = compressed.TotalPutLength() - length;
            cipher.ProcessString(ciphertext + length, fresh);
            mac.Update(ciphertext + length, fresh);
            length += fresh;
        }
        hash.Final(digest);
        mac.Final(tag);
    }

    void download() const
    {
        Cfb::Decryption cipher(key, key.size(), zeroVector);
        Mac mac(key, key.size());
        CryptoPP::ZlibDecompressor decompressor(new CryptoPP::BitBucket);

        CryptoPP::AlignedSecByteBlock run(runSize);
        for (std::size_t done = 0; done < length; done += runSize) {
            const std::size_t size = std::min(runSize, length - done);
            mac.Update(ciphertext + done, size);
            // The plaintext goes to a separate buffer, so the ciphertext stays intact and the next
            // download can use it again.
            cipher.ProcessData(run, ciphertext + done, size);
            decompressor.Put(run, size);
        }
        decompressor.MessageEnd();
        // `length` and `tag` are those of the last upload, so one must have taken place.
        require(mac.Verify(tag), "the bare MAC verifies");
    }

private:
    using Cfb = CryptoPP::CFB_Mode<CryptoPP::AES>;
    using Mac = CryptoPP::HMAC<CryptoPP::SHA512>;

    static constexpr std::size_t runSize = 64 * kibibyte;
    static constexpr byte zeroVector[CryptoPP::AES::BLOCKSIZE] = {};

    const SecByteBlock key = randomBytes(CryptoPP::AES::MAX_KEYLENGTH);
    CryptoPP::AlignedSecByteBlock ciphertext;
    std::size_t length = 0;
    byte digest[CryptoPP::SHA512::DIGESTSIZE] = {};
    byte tag[Mac::DIGESTSIZE] = {};
};

void compareWithBare(Report& report, const std::string& kind, const std::string& content)
{
    CloudFile file([](const std::wstring& user) { return std::make_shared<BufferStore>(user); });
    BareFile bare(content.size());
    report.addRatio(kind + ", up",
                    cpuSecondsSideBySide([&] { file.upload(content); }, [&] { bare.upload(content); }),
                    cpuLimit);

    Comparison down;
    for (int run = 0; run < downloadRuns; ++run)
        down.keepBest(cpuSecondsSideBySide([&] { file.download(); }, [&] { bare.download(); }));
    report.addRatio(kind + ", down", down, cpuLimit);
}

double mebibytesInStatus(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    // Stops behind the field's name, which has to be given with its colon, so that the number is
    // next. If the field doesn't exist, the stream has failed by then and `require` throws. The
    // kernel counts in units of 1,024 bytes: 20480 becomes 20 MiB.
    for (std::string word; status >> word && word != field;) {
    }
    double kibibytes = 0;
    require(static_cast<bool>(status >> kibibytes), "the kernel tells " + field);
    return kibibytes * kibibyte / mebibyte;
}

void reportPeakMemory(Report& report, const std::string& name, const Work& work)
{
    // Freed memory that stayed resident would be used again unseen. "5" resets the peak.
    ::malloc_trim(0);
    // The flush makes the write happen inside the expression, so that a refusal shows in the
    // stream's state. Left to the destructor, it would go unnoticed.
    require(static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush),
            "the peak can be reset");
    // Read after the trim and the reset, so that it is the level from which the peak starts. VmHWM
    // is the highest resident size since the reset: 30 MiB idle and a peak of 44.5 MiB give +14.5
    // MiB, which holds, while a peak of 46.5 MiB doesn't.
    const double idle = mebibytesInStatus("VmRSS:");
    work();
    const double peak = mebibytesInStatus("VmHWM:");
    report.add({name, figure(peak, 1, " MiB"), figure(idle, 1, " MiB"), '+' + figure(peak - idle, 1, " MiB"),
                "<= +" + figure(memoryLimitMebibytes, 0, " MiB")},
               peak - idle <= memoryLimitMebibytes);
}

void writeRandomFile(const std::filesystem::path& path, std::size_t size)
{
    std::ofstream file(path, std::ios::binary);
    // Writes whole mebibytes, so a size that isn't a multiple of one is rounded up: 1.5 MiB would
    // give a file of 2 MiB.
    for (std::size_t done = 0; done < size; done += mebibyte)
        file << randomContent(mebibyte);
    require(static_cast<bool>(file.flush()), "there is room for " + path.string());
}

} // namespace

void measureChainCpu(Report& report)
{
    compareWithBare(report, "random", randomContent(cpuFileSize));
    compareWithBare(report, "text", textContent(cpuFileSize));
}

void measureChainMemory(Report& report)
{
    const Testing::TempDir directory;
    writeRandomFile(directory / "original", memoryFileSize);
    Simple::LocalFileSystem folder(directory.wide());
    CloudFile file(newDiskStore);

    HighLevel::FileStats stats(ASN1::currentTime(), memoryFileSize, "");
    reportPeakMemory(report, "up", [&] {
        // The hashing is part of the measured work, so its memory counts too. The digest also
        // outlives the original, for the comparison at the end.
        stats.digest = folder.computeFileHash(L"original");
        file.upload(folder.buildSource(L"original", nullptr), stats);
    });
    // The original, the stored object and the copy would otherwise take about 3 GiB of disk space
    // at once, since random content doesn't compress.
    folder.permamentlyRemove(L"original");
    reportPeakMemory(report, "down", [&] { file.download(folder.buildSink(L"copy")); });
    require(folder.computeFileHash(L"copy") == stats.digest, "the copy equals the original");
}

} // namespace Halmora::Bench
