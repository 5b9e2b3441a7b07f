#pragma once

namespace Halmora::Util {

/// Something that is held through a base class and can be copied through it. `Pointer` is the owning
/// pointer to that base: `Clonable<std::unique_ptr<IKey>>`.
template <class Pointer>
class Clonable {
public:
    virtual ~Clonable() = default;

    /// A deep copy.
    virtual Pointer clone() const = 0;
};

} // namespace Halmora::Util
