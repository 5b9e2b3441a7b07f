#pragma once

#include "Util/Uri.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Hints say which part of a tree has to be visited. They travel down with the walk, and their paths are
// relative to the directory that holds them.

namespace Halmora::Strategy {

/// An object to pull, with the ETag that the cloud has announced for it.
struct SyncHint {
    std::wstring relPath;
    std::wstring etag;
};

/// An object that a push couldn't upload or delete, because the cloud has a version that isn't known here.
struct ComplexHint {
    Uri uri;
    std::wstring relPath;

    bool operator<(const ComplexHint& other) const { return uri < other.uri; }
};

/// No list stands for everything. "/a/b" selects a and b; "/a/b/" also selects all that is below b.
using PushHints = std::optional<std::vector<std::wstring>>;
/// No list stands for everything.
using PullHints = std::optional<std::vector<SyncHint>>;

/// A directory's hints, sorted by the child that they lead to.
template <class Hint>
class HintsByChild {
public:
    using Hints = std::optional<std::vector<Hint>>;

    explicit HintsByChild(Hints hints);

    bool selects(const std::wstring& name) const { return everything || byName.contains(name); }
    /// Relative to the child. The empty name gives the hints of the directory itself.
    Hints takeHintsOf(const std::wstring& name);

private:
    bool everything;
    std::map<std::wstring, std::vector<Hint>> byName;
};

/// The hinted objects of one pull that couldn't be placed in the tree beforehand. Any thread may ask.
class IUnknownUriProvider {
public:
    virtual ~IUnknownUriProvider() = default;

    /// True once for each of them.
    virtual bool takeUri(const Uri& uri) = 0;
};

} // namespace Halmora::Strategy
