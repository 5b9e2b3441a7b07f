/*
 * Moves records between memory and files in two layers. The saving functions hand `save` a step
 * that makes the bytes, and the loading ones hand their steps to `load`; these two turn a thrown
 * `std::exception` into a result code. An encrypted load runs from the path through `tryLoadFile`,
 * `decryptBlobWithKey` and `fromDer`, and saving goes the reverse way. The file helpers beneath
 * them let exceptions out.
 */
#include "Util/Serialization/SerializationHelper.h"

#include "Util/ASN1/ByteStreams.h"
#include "Util/ASN1/Record.h"
#include "Util/Encryption/SaltedBlob.h"
#include "Util/Logging.h"
#include "Util/Serialization/AtomicFile.h"

#include <cryptopp/base64.h>

#include <map>

namespace Halmora::Util::SerializationHelper {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t setAsideSuffix[] = L".unreadable-";

std::wstring setAsideName(const std::wstring& path, unsigned number)
{
    return path + setAsideSuffix + std::to_wstring(number);
}

fs::path nativePath(const std::wstring& path)
{
    return StringHelper::toUtf8(path);
}

// The bytes are made before the disk is touched, so a record that can't be encoded or encrypted
// leaves no directory or file behind. That failure, too, comes back as `SerializationWriteFailed`.
template <class MakeBytes>
SerializationResult save(const std::wstring& path, const MakeBytes& makeBytes)
{
    try {
        const SecByteBlock& bytes = makeBytes();
        ensureParentDirectory(path);
        writeFileAtomically(nativePath(path), bytes);
        return SerializationSuccess;
    } catch (const std::exception& failure) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_SerFileAccessError).addParameter("Description", failure.what()));
        return SerializationWriteFailed;
    }
}

template <class Steps>
SerializationResult load(const Steps& steps)
{
    try {
        return steps();
    } catch (const std::exception& failure) {
        HALMORA_LOG(Error, HALMORA_ERROR(HEC_BerDecodeError).addParameter("Description", failure.what()));
        return SerializationDecodeFailed;
    }
}

} // namespace

SecByteBlock base64Encode(const SecByteBlock& bytes, int lineLength)
{
    // With 0 the encoder breaks no lines; with 64, 48 bytes give one line of 64 characters and its
    // line end.
    CryptoPP::Base64Encoder encoder(nullptr, lineLength > 0, lineLength);
    encoder.Put(bytes, bytes.size());
    encoder.MessageEnd();
    return takeAll(encoder);
}

SecByteBlock base64Decode(std::string_view text)
{
    CryptoPP::Base64Decoder decoder;
    decoder.Put(reinterpret_cast<const byte*>(text.data()), text.size());
    decoder.MessageEnd();
    return takeAll(decoder);
}

SecByteBlock encodeToBytes(const ASN1Object& record)
{
    return ASN1::toDer(record);
}

std::unique_ptr<CryptoPP::StringSource> makeStringSource(const SecByteBlock& bytes)
{
    return std::make_unique<CryptoPP::StringSource>(bytes.data(), bytes.size(), true);
}

void pumpBytesToSink(const SecByteBlock& bytes, std::unique_ptr<BufferedTransformation> sink)
{
    sink->Put(bytes, bytes.size());
    sink->MessageEnd();
}

std::optional<std::wstring> setAside(const std::wstring& path)
{
    if (!fileExists(path))
        return std::nullopt;
    unsigned number = 1;
    // A rename replaces its target, so the number must be free or an earlier copy is lost. Gaps
    // are filled: with 1 and 3 taken the file becomes 2, so a higher number needn't be a later
    // copy.
    while (fs::exists(nativePath(setAsideName(path, number))))
        ++number;
    const std::wstring aside = setAsideName(path, number);
    fs::rename(nativePath(path), nativePath(aside));
    return aside;
}

std::vector<std::wstring> setAsideCopies(const std::wstring& path)
{
    const fs::path file = nativePath(path);
    const std::string prefix = file.filename().string() + StringHelper::toUtf8(setAsideSuffix);
    // Sorted as numbers, since a directory lists its entries in no set order and text would put 10
    // before 2.
    std::map<unsigned long, std::wstring> copies;
    std::error_code noDirectory;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), noDirectory)) {
        const std::string name = entry.path().filename().string();
        // The start is capped because `substr` throws past the end; a shorter name leaves an empty
        // number and is passed over.
        const std::string number = name.substr(std::min(prefix.size(), name.size()));
        // Nine digits at most, so up to 999999999, which neither `stoul` nor the cast can
        // overflow. For "a.dat", the name "a.dat.unreadable-12" gives 12, and "a.dat.unreadable-x"
        // is skipped.
        if (name.starts_with(prefix) && !number.empty() && number.size() < 10 &&
            number.find_first_not_of("0123456789") == std::string::npos && entry.is_regular_file())
            copies.emplace(std::stoul(number), setAsideName(path, unsigned(std::stoul(number))));
    }
    std::vector<std::wstring> ordered;
    for (auto& [number, copy] : copies)
        ordered.push_back(std::move(copy));
    return ordered;
}

bool fileExists(const std::wstring& path)
{
    // A path that can't be converted counts as no file, so loading reports it as missing, as it
    // does a directory.
    try {
        std::error_code ignored;
        return fs::is_regular_file(nativePath(path), ignored);
    } catch (const T_DerivedHalmoraError<HEC_StringConversionError>&) {
        return false;
    }
}

void ensureParentDirectory(const std::wstring& path)
{
    // A bare file name has an empty parent, which leaves nothing to create.
    if (const fs::path parent = nativePath(path).parent_path(); !parent.empty())
        fs::create_directories(parent);
}

std::unique_ptr<CryptoPP::FileSource> openFileSource(const std::wstring& path)
{
    // Checked first, so that a missing file gives null, while one that exists but can't be opened
    // throws, which `load` reports as `SerializationDecodeFailed`.
    if (!fileExists(path))
        return nullptr;
    return std::make_unique<CryptoPP::FileSource>(nativePath(path).c_str(), true);
}

SecByteBlock readFileSource(std::unique_ptr<CryptoPP::FileSource> source)
{
    source->PumpAll();
    return readAllBytes(*source);
}

bool tryLoadFile(const std::wstring& path, SecByteBlock& bytes)
{
    auto source = openFileSource(path);
    if (!source)
        return false;
    bytes = readFileSource(std::move(source));
    return true;
}

SerializationResult saveByteArrToFile(const SecByteBlock& bytes, const std::wstring& path)
{
    // The spelled-out return type keeps the lambda from returning a copy of the block.
    return save(path, [&]() -> const SecByteBlock& { return bytes; });
}

SerializationResult saveToUnencryptedFileASN(const ASN1Object& record, const std::wstring& path)
{
    return save(path, [&] { return encodeToBytes(record); });
}

SerializationResult saveToFileASN(const ASN1Object& record, const std::wstring& path, const SecByteBlock& key,
                                  const SecByteBlock& outerSalt)
{
    return save(path, [&] { return encryptBlob(encodeToBytes(record), key, outerSalt); });
}

SerializationResult loadFromUnencryptedFileASN(ASN1Object& record, const std::wstring& path)
{
    return load([&] {
        SecByteBlock der;
        if (!tryLoadFile(path, der))
            return SerializationFileMissing;
        ASN1::fromDer(der, record);
        return SerializationSuccess;
    });
}

SerializationResult loadFromByteArrASN(ASN1Object& record, const SecByteBlock& blob, SecByteBlock& outerSalt,
                                       const SecByteBlock& key)
{
    return load([&] {
        HalmoraErrorCode error = HEC_NoError;
        const auto der = decryptBlobWithKey(blob, key, outerSalt, error);
        // A failed hash check is told apart from the other decryption failures, which all count as
        // undecodable.
        if (!der)
            return error == HEC_SerHashVerificationError ? SerializationIntegrityFailed
                                                         : SerializationDecodeFailed;
        ASN1::fromDer(*der, record);
        return SerializationSuccess;
    });
}

SerializationResult loadFromFileASN(const std::wstring& path, ASN1Object& record, SecByteBlock& outerSalt,
                                    const SecByteBlock& key)
{
    return load([&] {
        SecByteBlock blob;
        // The inner call has a `load` of its own, so its result passes through unchanged; the
        // outer one catches what reading the file throws.
        return tryLoadFile(path, blob) ? loadFromByteArrASN(record, blob, outerSalt, key)
                                       : SerializationFileMissing;
    });
}

} // namespace Halmora::Util::SerializationHelper
