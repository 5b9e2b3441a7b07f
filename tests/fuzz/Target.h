#pragma once

#include "Util/ASN1/Record.h"
#include "Util/HalmoraErrorCodes.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Halmora::Fuzz {

/// One way in for outside input. The fuzzer and the replay of the corpus call it alike, from one thread.
class Target {
public:
    virtual ~Target() = default;

    /// Well-formed inputs to start from.
    virtual std::vector<std::string> seeds() const = 0;
    /// Any exception is a finding. An input leaves nothing behind that a later one would notice.
    virtual void run(std::string_view input) = 0;
    /// Whether inputs are mostly BER, and worth changing element by element.
    virtual bool takesBer() const { return true; }
};

/// The name of a target is that of its folder in corpus/. Null for an unknown one.
std::unique_ptr<Target> makeTarget(std::string_view name);

std::unique_ptr<Target> makeCertificateTarget();
std::unique_ptr<Target> makeDirectoryTarget();
std::unique_ptr<Target> makeGroupTarget();
std::unique_ptr<Target> makeMenuReplyTarget();
std::unique_ptr<Target> makeMessageTarget();
std::unique_ptr<Target> makePacketsTarget();
std::unique_ptr<Target> makeProfileTarget();
std::unique_ptr<Target> makeServiceReplyTarget();

// What the targets judge with.

/// Throws, with the promise as its text, when that is broken.
void require(bool holds, const char* promise);

/// The codes with which a reader may refuse its input.
using Refusals = std::set<HalmoraErrorCode>;
Refusals operator+(Refusals some, const Refusals& more);

/// Of whatever holds text, a certificate or a message. Each includes the one before it.
Refusals textRefusals();
Refusals certificateRefusals();
Refusals messageRefusals();

/// False when `read` throws `BERDecodeErr` or one of the refusals. Every other exception passes.
bool accepts(const Refusals& refusals, const std::function<void()>& read);

/// A record that was read is stored sooner or later: it must be writable, and what was written must come
/// back unchanged. `blank` is overwritten.
void requireStorable(const ASN1Object& record, ASN1Object&& blank);

template <class... Fields>
std::string derOf(const Fields&... fields)
{
    return std::string(asText(ASN1::toDer(fields...)));
}

} // namespace Halmora::Fuzz
