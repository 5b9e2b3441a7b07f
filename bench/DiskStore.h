#pragma once

#include "LowLevel/Simulation/MemoryCloud.h"
#include "support/Util/TestSupport.h"

namespace Halmora::Bench {

/// A store that streams each object to and from a file, so that an object's size costs no memory. It checks
/// no ETag, and has one user.
class DiskStore final : public LowLevel::MemoryCloud {
public:
    using Binder = std::unique_ptr<LowLevel::ILowLevelFileInfoBinder>;

    explicit DiskStore(const std::wstring& user);

    std::unique_ptr<BufferedTransformation> createSink(Binder binder) override;
    std::unique_ptr<CryptoPP::Source> createSource(Binder binder) override;

private:
    std::string pathOf(const Uri& object) const;

    const Testing::TempDir directory;
};

} // namespace Halmora::Bench
