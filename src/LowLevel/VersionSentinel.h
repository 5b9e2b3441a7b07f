#pragma once

#include "LowLevel/IVersionStatusProvider.h"
#include "Util/ASN1/Time.h"
#include "Util/NotCopyable.h"
#include "Util/NotificationTypes.h"
#include "Util/Serialization/SerializationHelper.h"

#include <memory>
#include <mutex>

namespace Halmora::LowLevel {

struct VersionNumber : ASN1Object {
    VersionNumber() = default;
    VersionNumber(std::uint32_t major, std::uint32_t minor, std::uint32_t release, std::uint32_t build);

    /// The version of this library.
    static VersionNumber current();

    /// "0.5.0.0"
    std::wstring toString() const;
    bool operator==(const VersionNumber& other) const;

    void DEREncode(BufferedTransformation& target) const override;
    void BERDecode(BufferedTransformation& source) override;

    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t release = 0;
    std::uint32_t build = 0;
};

/// The unencrypted file "profile.global": the id of this installation, and the service's last verdict on this
/// version of the client. The facade and the service's clients share one; any thread may call it.
class VersionSentinel : Util::NotCopyable, public ASN1Object {
public:
    /// `profileDir` ends in a separator. Touches no file.
    explicit VersionSentinel(const std::wstring& profileDir);

    /// Loads the file, and announces a stored `VS_Outdated` or `VS_Unsupported`. Where it is missing or
    /// malformed, makes a new id and saves that.
    void loadOrCreate();
    /// A failure is logged, and leaves the old file.
    Util::SerializationResult save();

    /// The verdict. An acceptance holds for an hour: then the provider is asked again, or without one the
    /// verdict is forgotten. One whose time lies ahead, as after the clock was set back, is that old already.
    VersionStatus checkVersion(const std::shared_ptr<IVersionStatusProvider>& provider);

    /// Records the verdict of a reply, and announces `VS_Outdated` and `VS_Unsupported`. A burst of replies
    /// writes the file about once a minute, and the first after the clock was set back writes it at once.
    void setStatus(VersionStatus newStatus);

    /// 40 hexadecimal digits.
    std::wstring getVersionId() const;
    std::wstring getVersionText() const;

    void DEREncode(BufferedTransformation& target) const override;
    /// A record of another program version gives its id, but not its verdict.
    void BERDecode(BufferedTransformation& source) override;

private:
    struct State {
        std::wstring versionId;
        VersionStatus status = VS_Unknown;
        std::int64_t statusTime = 0;
        std::int64_t lastFileWrite = 0;
    };

    State snapshot() const;
    void recordStatus(VersionStatus status);
    void recordFileWrite();

    const VersionNumber programVersion = VersionNumber::current();
    const std::wstring filePath;

    /// Held for a whole write of the file, and taken before `stateMutex`. Slots run with neither.
    std::mutex fileMutex;
    mutable std::mutex stateMutex;
    State state;
};

} // namespace Halmora::LowLevel
