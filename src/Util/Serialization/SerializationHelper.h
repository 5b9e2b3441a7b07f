#pragma once

#include "Util/Bytes.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halmora::Util {

enum SerializationResult {
    SerializationSuccess = 0,
    /// The path is no regular file.
    SerializationFileMissing = 1,
    /// The bytes couldn't be read, decrypted or decoded.
    SerializationDecodeFailed = 2,
    /// The MAC didn't verify: a wrong key, or changed bytes.
    SerializationIntegrityFailed = 3,
    SerializationWriteFailed = 4
};

/// Takes records and bytes to text, memory and files, and back. The functions that return a
/// `SerializationResult` log their failures and don't throw.
namespace SerializationHelper {

/// With a positive `lineLength` every line, the last one too, ends with "\n". The text is as secret as the
/// bytes, so it is wiped too.
SecByteBlock base64Encode(const SecByteBlock& bytes, int lineLength);
/// Skips whatever isn't of the Base64 alphabet.
SecByteBlock base64Decode(std::string_view text);

SecByteBlock encodeToBytes(const ASN1Object& record);

/// A source that has been pumped already, to be read from. Attaching something to it would drop the bytes.
std::unique_ptr<CryptoPP::StringSource> makeStringSource(const SecByteBlock& bytes);
/// Puts the bytes and ends the message.
void pumpBytesToSink(const SecByteBlock& bytes, std::unique_ptr<BufferedTransformation> sink);

/// Whether the path leads to a regular file.
bool fileExists(const std::wstring& path);
/// Throws `std::filesystem::filesystem_error`.
void ensureParentDirectory(const std::wstring& path);

// A file that a user can't read may be another user's, or readable again tomorrow, and is never overwritten.
// Set aside, it waits until its owner comes back. These throw `std::filesystem::filesystem_error`.

/// Moves the file, if there is one, to its path + ".unreadable-" and the first free number. Returns where.
std::optional<std::wstring> setAside(const std::wstring& path);
/// What `setAside` has made of the path, in the order of the numbers.
std::vector<std::wstring> setAsideCopies(const std::wstring& path);

// These three throw Crypto++'s file errors for a file that exists and can't be read.

/// Like `makeStringSource`, over a file; null when there is none.
std::unique_ptr<CryptoPP::FileSource> openFileSource(const std::wstring& path);
SecByteBlock readFileSource(std::unique_ptr<CryptoPP::FileSource> source);
/// False when there is no such file.
bool tryLoadFile(const std::wstring& path, SecByteBlock& bytes);

// Saving makes the missing directories and goes through `writeFileAtomically`: a failure leaves the old file.

SerializationResult saveByteArrToFile(const SecByteBlock& bytes, const std::wstring& path);
SerializationResult saveToUnencryptedFileASN(const ASN1Object& record, const std::wstring& path);
/// Stores the record as a salted blob.
SerializationResult saveToFileASN(const ASN1Object& record, const std::wstring& path, const SecByteBlock& key,
                                  const SecByteBlock& outerSalt);

// Loading touches the record only to let it read itself; a record that fails to may be partly read.

SerializationResult loadFromUnencryptedFileASN(ASN1Object& record, const std::wstring& path);
SerializationResult loadFromByteArrASN(ASN1Object& record, const SecByteBlock& blob, SecByteBlock& outerSalt,
                                       const SecByteBlock& key);
SerializationResult loadFromFileASN(const std::wstring& path, ASN1Object& record, SecByteBlock& outerSalt,
                                    const SecByteBlock& key);

} // namespace SerializationHelper
} // namespace Halmora::Util
