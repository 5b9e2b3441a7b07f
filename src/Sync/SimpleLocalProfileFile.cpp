#include "Sync/Engine/SimpleController.h"
#include "Sync/SimpleLocalProfile.h"
#include "Util/ASN1/Record.h"
#include "Util/Logging.h"
#include "Util/Serialization/SerializationHelper.h"

#include <filesystem>

// The file "profile.local". docs/formats.md has its layout.

namespace Halmora::Simple {

namespace fs = std::filesystem;
namespace SerializationHelper = Util::SerializationHelper;
using StringHelper::toUtf8;

namespace {

/// A relative directory is relative to the folder two levels above the profile's. The first step up only
/// drops the closing separator.
std::wstring absoluteLogDir(const std::wstring& logDir, const std::wstring& profilePath)
{
    const fs::path stored = toUtf8(logDir);
    if (stored.is_absolute() || logDir.starts_with(profilePath))
        return logDir;
    const fs::path base = fs::path(toUtf8(profilePath)).parent_path().parent_path().parent_path();
    return StringHelper::toWide((base / stored).string());
}

} // namespace

bool SimpleLocalProfile::load()
{
    const Change change(*this);
    SecByteBlock storedSalt;
    if (SerializationHelper::loadFromFileASN(filePath, *this, storedSalt, key) != Util::SerializationSuccess)
        return false;
    salt = storedSalt;

    while (!controllers.empty())
        dropController(Uri(controllers.begin()->first));
    std::erase_if(mounts, [&](const auto& mount) {
        try {
            checkFolder(mount.first, mount.second.localPath);
            return false;
        } catch (const T_DerivedHalmoraError<HEC_LPCantCreateController>& refusal) {
            HALMORA_LOG(Error, refusal);
            return true;
        }
    });
    for (const auto& [group, mount] : mounts) {
        try {
            buildController(group, mount.localPath);
        } catch (const std::exception&) {
            HALMORA_LOG(Error, HALMORA_ERROR(HEC_LPCantCreateController)
                                   .setChild(HALMORA_CURRENT_ERROR())
                                   .addParameter("GroupInfoUri", group));
            continue;
        }
        try {
            controllers.at(group)->renewHold(holder);
        } catch (const std::exception&) {
            // The mount works all the same, as it did before holds were written.
            HALMORA_LOG(Warning, HALMORA_CURRENT_ERROR());
        }
    }
    releaseWaitingHolds();
    return true;
}

/// The file may be another user's, or readable again tomorrow. Throws rather than let it be overwritten.
void SimpleLocalProfile::moveUnreadableFileAside() const
{
    if (const std::optional<std::wstring> aside = SerializationHelper::setAside(filePath))
        HALMORA_LOG(Warning, "The local profile couldn't be read, and was moved to ", *aside);
}

/// Another user's turn in the profile directory has set this user's file aside, with his mounts and the data
/// of the host program.
bool SimpleLocalProfile::bringBackSetAsideFile()
{
    for (const std::wstring& copy : SerializationHelper::setAsideCopies(filePath)) {
        fs::rename(toUtf8(copy), toUtf8(filePath));
        if (load()) {
            HALMORA_LOG(Warning, "The local profile was brought back from ", copy);
            return true;
        }
        fs::rename(toUtf8(filePath), toUtf8(copy));
    }
    return false;
}

void SimpleLocalProfile::save()
{
    const Change change(*this);
    writeFile();
}

void SimpleLocalProfile::writeFile()
{
    if (SerializationHelper::saveToFileASN(*this, filePath, key, salt) != Util::SerializationSuccess)
        throw HALMORA_ERROR(HEC_LPSaveError).addParameter("Path", filePath);
}

void SimpleLocalProfile::DEREncode(BufferedTransformation& target) const
{
    const auto logDirEntries = [&](BufferedTransformation& list) {
        for (const auto& [group, logDir] : localLogDirs)
            ASN1::encodeSequence(list, group, logDir);
    };
    const auto waitingHoldEntries = [&](BufferedTransformation& list) {
        for (const auto& [localPath, group] : waitingHolds)
            ASN1::encodeSequence(list, localPath, group);
    };
    ASN1::encodeSequence(target, [&](BufferedTransformation& record) {
        encodeEntries(record);
        ASN1::encodeSequence(record, logDirEntries);
        // Only while a hold waits, so that the file is as an earlier version wrote it otherwise.
        if (!waitingHolds.empty())
            ASN1::encodeSequence(record, waitingHoldEntries);
    });
}

void SimpleLocalProfile::BERDecode(BufferedTransformation& source)
{
    MountMap storedMounts;
    AdditionalDataMap storedData;
    std::map<Uri, std::wstring> storedLogDirs;
    const auto logDirEntry = [&](BufferedTransformation& list) {
        Uri group;
        std::wstring logDir;
        ASN1::decodeSequence(list, group, logDir);
        storedLogDirs[group] = absoluteLogDir(logDir, profilePath);
    };
    std::map<std::wstring, Uri> storedHolds;
    const auto waitingHoldEntry = [&](BufferedTransformation& list) {
        std::wstring localPath;
        Uri group;
        ASN1::decodeSequence(list, localPath, group);
        storedHolds[localPath] = group;
    };
    ASN1::decodeSequence(source, [&](ASN1::BERGeneralDecoder& record) {
        decodeEntries(record, storedMounts, storedData);
        ASN1::decodeSequence(record, ASN1::untilEnd(logDirEntry));
        if (!record.EndReached())
            ASN1::decodeSequence(record, ASN1::untilEnd(waitingHoldEntry));
    });

    replaceEntries(std::move(storedMounts), std::move(storedData));
    localLogDirs = std::move(storedLogDirs);
    waitingHolds = std::move(storedHolds);
}

} // namespace Halmora::Simple
