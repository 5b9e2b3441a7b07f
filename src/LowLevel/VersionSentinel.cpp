/*
 * Keeps an installation's id and the last verdict on its client version in memory, and mirrors
 * them to a small ASN.1 file. `loadOrCreate` has to run first, since until then the id is all
 * zeros. Verdicts come in through `setStatus`, and `checkVersion` hands them out, turning to the
 * provider once an acceptance has aged. Methods work on a `snapshot`, so `stateMutex` is free
 * while slots, the provider or the file helpers run and call back in.
 */
#include "LowLevel/VersionSentinel.h"

#include "LowLevel/Service/JsonBodies.h"
#include "Util/ASN1/Record.h"
#include "Util/Notifications.h"
#include "Util/StringHelper.h"

namespace Halmora::LowLevel {

namespace {

namespace Files = Util::SerializationHelper;

constexpr wchar_t fileName[] = L"profile.global";
constexpr std::uint32_t formatVersion = 2;
constexpr std::size_t idBytes = 20;

constexpr std::int64_t acceptanceLifetimeSeconds = 3600;
constexpr std::int64_t secondsBetweenWrites = 60;

std::int64_t now()
{
    return Util::ASN1::currentTime();
}

/// A time that lies ahead was taken by a clock that has since been set back, and tells nothing of an age.
bool isAtLeast(std::int64_t age, std::int64_t seconds)
{
    // For 3600 seconds, an age of 3599 fails, while 3600 and -1 both pass.
    return age < 0 || age >= seconds;
}

void announce(VersionStatus status)
{
    if (status == VS_Outdated || status == VS_Unsupported)
        versionStatusSignal(status);
}

} // namespace

VersionNumber::VersionNumber(std::uint32_t major, std::uint32_t minor, std::uint32_t release,
                             std::uint32_t build)
    : major{major}, minor{minor}, release{release}, build{build}
{}

VersionNumber VersionNumber::current()
{
    return {KELVARA_VERSION};
}

std::wstring VersionNumber::toString() const
{
    using std::to_wstring;
    return to_wstring(major) + L'.' + to_wstring(minor) + L'.' + to_wstring(release) + L'.' +
           to_wstring(build);
}

bool VersionNumber::operator==(const VersionNumber& other) const
{
    return major == other.major && minor == other.minor && release == other.release && build == other.build;
}

void VersionNumber::DEREncode(BufferedTransformation& target) const
{
    // The order of the fields is the stored format, and `BERDecode` must list them in the same
    // one.
    ASN1::encodeRecord(target, Tag::VersionNumber, major, minor, release, build);
}

void VersionNumber::BERDecode(BufferedTransformation& source)
{
    ASN1::decodeRecord(source, Tag::VersionNumber, major, minor, release, build);
}

// The last write counts as now, so `setStatus` holds back its first routine write for a minute.
VersionSentinel::VersionSentinel(const std::wstring& profileDir)
    : filePath(profileDir + fileName),
      state{.versionId = std::wstring(2 * idBytes, L'0'), .statusTime = now(), .lastFileWrite = now()}
{}

void VersionSentinel::loadOrCreate()
{
    // Throws for a file that can't be opened, which must not cost the installation its id.
    Files::openFileSource(filePath);

    if (Files::loadFromUnencryptedFileASN(*this, filePath) == Util::SerializationSuccess) {
        // Loading counts as a write, since memory and file agree at this moment.
        recordFileWrite();
        announce(snapshot().status);
        return;
    }

    {
        // The block releases the lock before `recordStatus` and `save`, which take the same
        // non-recursive mutex and would deadlock.
        const std::lock_guard lock(stateMutex);
        state.versionId = StringHelper::toWide(Impl::toHex(randomBytes(idBytes)));
    }
    recordStatus(VS_Unknown);
    save();
}

Util::SerializationResult VersionSentinel::save()
{
    const std::lock_guard lock(fileMutex);
    const Util::SerializationResult result = Files::saveToUnencryptedFileASN(*this, filePath);
    // A failed write doesn't restart the minute, so a later `setStatus` soon tries again.
    if (result == Util::SerializationSuccess)
        recordFileWrite();
    return result;
}

VersionStatus VersionSentinel::checkVersion(const std::shared_ptr<IVersionStatusProvider>& provider)
{
    const State known = snapshot();
    // Only an acceptance ages. Any other verdict, `VS_Unknown` included, is returned without
    // asking the provider.
    if (known.status != VS_Accepted || !isAtLeast(now() - known.statusTime, acceptanceLifetimeSeconds))
        return known.status;

    if (provider)
        provider->fetchVersionStatus();
    else
        recordStatus(VS_Unknown);
    save();
    // Read anew, because `known` dates from before the provider was asked.
    return snapshot().status;
}

void VersionSentinel::setStatus(VersionStatus newStatus)
{
    recordStatus(newStatus);
    announce(newStatus);

    const State known = snapshot();
    // A slot run by `announce`, or another thread, may have recorded a different status meanwhile.
    // That one is saved at once, whatever the time of the last write.
    const bool changedBySlot = known.status != newStatus;
    if (changedBySlot || isAtLeast(now() - known.lastFileWrite, secondsBetweenWrites))
        save();
}

std::wstring VersionSentinel::getVersionId() const
{
    return snapshot().versionId;
}

std::wstring VersionSentinel::getVersionText() const
{
    return programVersion.toString();
}

void VersionSentinel::DEREncode(BufferedTransformation& target) const
{
    const State known = snapshot();
    ASN1::encodeRecord(target, Tag::VersionSentinel, formatVersion, known.versionId, programVersion,
                       ASN1::EnumeratedField{known.status}, ASN1::TimeField{known.statusTime});
}

void VersionSentinel::BERDecode(BufferedTransformation& source)
{
    ASN1::BERGeneralDecoder record(source, Tag::VersionSentinel);
    if (ASN1::decodeAs<std::uint32_t>(record) != formatVersion)
        throw ASN1::BERDecodeErr("Global profile file version changed");

    // Decoded into a local, so a malformed record throws without touching `state`. The preset
    // status and time remain if the record's verdict is not taken over.
    State read{.statusTime = now(), .lastFileWrite = snapshot().lastFileWrite};
    ASN1::decode(record, read.versionId);
    if (ASN1::decodeAs<VersionNumber>(record) == programVersion)
        ASN1::decode(record, ASN1::EnumeratedField{read.status}, ASN1::TimeField{read.statusTime});
    // Passes over a verdict left unread because it belongs to another program version.
    // `MessageEnd` would throw on the remaining bytes.
    record.SkipAll();
    record.MessageEnd();

    const std::lock_guard lock(stateMutex);
    state = std::move(read);
}

VersionSentinel::State VersionSentinel::snapshot() const
{
    const std::lock_guard lock(stateMutex);
    return state;
}

void VersionSentinel::recordStatus(VersionStatus status)
{
    // One lock for both fields, so that no snapshot pairs a new verdict with an old time.
    const std::lock_guard lock(stateMutex);
    state.status = status;
    state.statusTime = now();
}

void VersionSentinel::recordFileWrite()
{
    const std::lock_guard lock(stateMutex);
    state.lastFileWrite = now();
}

} // namespace Halmora::LowLevel
