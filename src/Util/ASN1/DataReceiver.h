#pragma once

#include "Util/ASN1/ByteStreams.h"
#include "Util/NotCopyable.h"

#include <cstdint>

// The leaves of a receiver tree. A tree reads one element from input that comes in pieces of any size.
// Whatever is malformed is a `BERDecodeErr`, after which the tree is of no more use.

namespace Halmora::Util::ASN1 {

/// The owner of a receiver tree.
class IAttachmentProvider {
public:
    virtual ~IAttachmentProvider() = default;

    /// The stream that takes the tree's output.
    virtual BufferedTransformation& getAttachment() = 0;
};

/// A node of a receiver tree.
class IDataReceiver : NotCopyable {
public:
    virtual ~IDataReceiver() = default;

    /// Returns how many octets it consumed: fewer than it was offered only when its part has ended.
    virtual std::size_t receive(ByteView input) = 0;
    /// The input has ended.
    virtual void onEnd() {}
    /// Makes the node ready for another element.
    virtual void reset() { complete = false; }

    bool isComplete() const { return complete; }

protected:
    void setComplete() { complete = true; }

private:
    bool complete = false;
};

/// Reads an identifier, which has to be the expected one.
class TagReceiver final : public IDataReceiver {
public:
    TagReceiver(byte classOctet, std::uint64_t number) : expectedClass(classOctet), expectedNumber(number) {}

    bool isConstructed() const;
    bool hasBegun() const { return octetCount > 0; }

    std::size_t receive(ByteView input) override;
    void reset() override;

private:
    void receiveOctet(byte octet);

    const byte expectedClass;
    const std::uint64_t expectedNumber;
    byte classOctet = 0;
    std::uint64_t number = 0;
    std::size_t octetCount = 0;
};

/// Reads a length of up to 32 bits, or the mark of an indefinite one.
class LengthReceiver final : public IDataReceiver {
public:
    bool isDefinite() const { return definite; }
    std::uint32_t getLength() const { return length; }

    std::size_t receive(ByteView input) override;
    void reset() override;

private:
    void receiveOctet(byte octet);

    bool definite = true;
    std::uint32_t length = 0;
    std::size_t octetsToCome = 0;
};

/// Reads the two zero octets that end an element of indefinite length.
class IndefiniteLengthEndReceiver final : public IDataReceiver {
public:
    std::size_t receive(ByteView input) override;
    void reset() override;

private:
    std::size_t octetCount = 0;
};

/// Takes raw content. It consumes all that it is offered and can do with any amount, so it is always
/// complete.
class ContentReceiver : public IDataReceiver {
public:
    ContentReceiver() { setComplete(); }

    void reset() override {}
};

/// Collects the content.
class DataSinkReceiver final : public ContentReceiver {
public:
    SecByteBlock getData() const { return collected.bytes(); }

    std::size_t receive(ByteView input) override;
    void reset() override { collected.clear(); }

private:
    SecByteBlockSink collected;
};

/// Passes the content to the output of the tree.
class DataOutputterReceiver final : public ContentReceiver {
public:
    explicit DataOutputterReceiver(IAttachmentProvider& owner) : owner(owner) {}

    std::size_t receive(ByteView input) override;

private:
    IAttachmentProvider& owner;
};

/// Drops the content.
class DeadReceiver final : public ContentReceiver {
public:
    std::size_t receive(ByteView input) override { return input.size(); }
};

} // namespace Halmora::Util::ASN1
