#pragma once

#include "support/Util/TestSupport.h"

namespace Halmora::Testing {

/// The `openssl` command, as an outside judge, in a directory of its own and without a configuration.
class OpenSslCommand {
public:
    /// Returns the standard output. Throws when the command fails.
    std::string operator()(const std::string& arguments) const
    {
        return runCommand("cd '" + directory.path().string() + "' && OPENSSL_CONF=/dev/null openssl " +
                          arguments);
    }

    void put(const std::string& name, const SecByteBlock& bytes) const
    {
        writeFile(directory / name, asText(bytes));
    }

private:
    TempDir directory;
};

} // namespace Halmora::Testing
