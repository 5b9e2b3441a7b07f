#pragma once

#include "support/HighLevel/TestGroup.h"

namespace Halmora::Bench {

/// One file of a new Caskel, which goes through the chains without the sync engine. A failure throws.
class CloudFile {
public:
    explicit CloudFile(Testing::TestGroup::Stores stores);

    void upload(std::unique_ptr<CryptoPP::Source> content, const HighLevel::FileStats& stats);
    /// Hashes the content first, as a push does.
    void upload(const std::string& content);

    /// As a machine that has no version of the file.
    void download(std::unique_ptr<BufferedTransformation> target);
    /// Drops the content once it has been counted.
    void download();

private:
    Testing::TestGroup caskel;
    const unsigned keyVersion;
    const std::unique_ptr<HighLevel::DirectoryKeyLockBox> root;
};

} // namespace Halmora::Bench
