#pragma once

#include "Util/ASN1/DataReceiver.h"

#include <cryptopp/filters.h>

#include <memory>
#include <optional>
#include <vector>

namespace Halmora::Util::ASN1 {

/// Reads one element, and offers its content to its children in turn. It is complete with the element's last
/// octet. An element that is cut short, lacks a child or holds more than its children take is a
/// `BERDecodeErr`.
class GeneralReceiver : public IDataReceiver {
public:
    /// With `doBufferPacket` a copy of the element is kept.
    GeneralReceiver(byte classOctet, std::uint64_t number, bool doBufferPacket);

    /// Appends a child, which this receiver owns. An element needs at least one.
    template <class Child, class... Arguments>
    Child& addChild(Arguments&&... arguments)
    {
        children.push_back(std::make_unique<Child>(std::forward<Arguments>(arguments)...));
        return static_cast<Child&>(*children.back());
    }

    /// Both give the identifier, length and content. They throw `HEC_ASN1StreamAssertError` when no copy is
    /// kept.
    SecByteBlock getPacketData() const;
    std::unique_ptr<CryptoPP::StringSource> getPacketBuffer() const;

    std::size_t receive(ByteView input) override;
    void onEnd() override;
    void reset() override;

protected:
    /// Which child receives the next element of the content.
    virtual std::size_t nextChildIndex() { return childIndex + 1; }
    /// The place to refuse a length, before any content is read.
    virtual void onLength(const LengthReceiver&) {}
    /// Every octet of the element passes through here, in order.
    virtual void onBytesConsumed(ByteView) {}
    /// Follows the `onBytesConsumed` of the child's last octets.
    virtual void onChildComplete(const IDataReceiver&) {}
    /// Throws, because the input or the element has ended too early.
    [[noreturn]] virtual void failIncomplete(const char* message) const;

    bool hasBegun() const { return tag.hasBegun(); }
    IDataReceiver& currentChild() { return *children[childIndex]; }

    std::size_t childIndex = 0;

private:
    enum class State {
        Identifier,
        Length,
        Content,
        EndOfContents
    };

    std::size_t receiveSome(ByteView input);
    std::size_t receiveContent(ByteView input);
    template <class Receiver>
    std::size_t offer(Receiver& receiver, ByteView input);
    void beginContent();
    void leaveChild(byte nextOctet);
    void endDefiniteContent();

    TagReceiver tag;
    LengthReceiver length;
    std::vector<std::unique_ptr<IDataReceiver>> children;
    IndefiniteLengthEndReceiver endOfContents;
    State state = State::Identifier;
    std::uint32_t remaining = 0;
    std::optional<SecByteBlockSink> packetBuffer;
};

} // namespace Halmora::Util::ASN1
