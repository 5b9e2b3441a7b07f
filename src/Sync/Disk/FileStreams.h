#pragma once

#include "Sync/Disk/Posix.h"

#include <cryptopp/filters.h>

#include <memory>

namespace Halmora::Simple {

/// Reads the file from its start to wherever its end is when it gets there.
std::unique_ptr<CryptoPP::Source> makeFileSource(Posix::File file,
                                                 std::unique_ptr<BufferedTransformation> attachment);

/// Writes the file, and syncs it at the message end.
std::unique_ptr<CryptoPP::Sink> makeFileSink(Posix::File file);

} // namespace Halmora::Simple
