#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halmora::Loopback {

/// What an upload or a deletion means that names no ETag.
enum class EmptyEtag {
    /// The object must never have existed.
    CreateOnly,
    /// Whatever is there is replaced or deleted, and a deleted object comes back.
    NoCondition
};

/// What the service thinks of its clients' version.
enum class VersionVerdict {
    Current,
    /// Replies carry the warning 300.
    Outdated,
    /// Calls are refused with "ClientUnsupported".
    Unsupported
};

/// The limits of each account. A share and its bytes count against its owner.
struct Quota {
    std::int64_t maxBytes = 10'000'000'000;
    std::int64_t maxShares = 100;
};

/// A user's client certificate, followed by its issuers, and its RSA private key.
struct Credentials {
    std::string certificatePem;
    std::string privateKeyPem;
};

struct Request {
    /// The position in the log, from 1.
    std::size_t number = 0;
    std::string method;
    /// Path and query as they were sent: "/v1/uploadfile/share/name?etag=".
    std::string target;
    /// The call's name alone: "uploadfile".
    std::string call;
    /// The decoded path after the call's name: "share/name".
    std::string resource;
    /// The decoded query values.
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    /// The address in the client certificate; empty without one, or when this service didn't issue it.
    std::string user;
    /// Empty until all of it has arrived.
    std::string body;
    /// The status of the reply; 0 as long as there is none.
    int status = 0;
};

struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
};

/// What goes wrong with a request. Make one with the functions below.
struct Fault {
    /// The request has no effect and gets this status, with a body that is no JSON.
    static Fault status(int status);
    /// The request has no effect and gets the service's error body with this name.
    static Fault error(const std::string& name);
    /// Like `error`, but sent while the client may still be sending its body.
    static Fault earlyError(const std::string& name);
    /// The request has no effect and gets this reply.
    static Fault reply(int status, std::string body);
    /// The connection breaks before the request takes effect.
    static Fault dropBefore();
    /// The request takes effect, then the connection breaks without a reply.
    static Fault dropAfter();
    /// The request takes effect, and the connection breaks after at most this many bytes of the reply's
    /// body, always before its end. A reply without a body is lost whole.
    static Fault cutBody(std::size_t bytes);
    /// The request takes effect, and its reply is changed before it is sent.
    static Fault alter(std::function<void(Reply&)> change);

    bool readsBody = true;
    bool takesEffect = true;
    bool replies = true;
    std::function<void(Reply&)> change;
    std::optional<std::size_t> cutAfter;
};

/// A stand-in for the registration and storage service, for tests and the example; docs/protocol.md lists
/// its calls. It speaks HTTPS on 127.0.0.1 from construction to destruction, keeps everything in memory and
/// makes its own certificate authorities. All text is UTF-8.
///
/// Any thread may call any member. Hooks run on the service's threads, several at once, with no lock held.
/// The destructor breaks open connections, but waits for hooks to return.
class LoopbackService {
public:
    static constexpr std::size_t always = std::numeric_limits<std::size_t>::max();

    /// Listens on a free port.
    LoopbackService();
    ~LoopbackService();

    int port() const;
    /// "127.0.0.1:port", for both host settings. The TLS certificate names this address only, so
    /// "localhost:port" reaches the service under a wrong name.
    std::string host() const;

    /// The root of the users' certificates.
    std::string rootCaPem() const;
    /// The authority below the root that issues the users' certificates.
    std::string userCaPem() const;
    /// The authority that issued the TLS certificate.
    std::string serverCaPem() const;

    /// Makes a verified account with a new key and an empty roaming profile. No password opens it.
    /// Throws when the address has an account already.
    Credentials addUser(const std::string& email, unsigned keyBits = 1024);
    /// Opens a message box for an address without an account. Returns the registration id with which it
    /// can register and is verified at once.
    std::string invite(const std::string& email);
    /// The code that the verification e-mail would hold; empty when the address hasn't registered.
    std::string verificationCode(const std::string& email) const;
    /// Calls the hook in place of sending a verification e-mail, before the client gets its reply.
    void onMail(std::function<void(const std::string& email, const std::string& code)> hook);

    /// Every byte that clients have left here, under the keys "objects/SHARE/NAME", "profiles/ADDRESS",
    /// "accounts/ADDRESS" (certificate, salt and salted password), "messages/ID" and "errors/NUMBER".
    std::map<std::string, std::string> stored() const;

    /// At first `CreateOnly`.
    void setEmptyEtag(EmptyEtag meaning);
    void setQuota(Quota quota);
    void setVersionVerdict(VersionVerdict verdict);

    /// Spoils the next `times` requests of the named call ("uploadfile"). When several faults fit a
    /// request, the one set first is used.
    void fail(const std::string& call, Fault fault, std::size_t times = 1);
    /// Spoils the n-th request from now on; the next one is the first.
    void failNth(std::size_t n, Fault fault);
    /// Spoils the next `times` requests that match. The test sees no body and must not call the service.
    void failWhen(std::function<bool(const Request&)> matches, Fault fault, std::size_t times = 1);
    void clearFaults();

    /// Calls the hook when a request's head has arrived, before its body is read and its fault is chosen.
    /// The request waits until the hook returns. An empty function removes the hook.
    void onRequest(std::function<void(const Request&)> hook);

    /// Every request so far, in the order of arrival.
    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    std::size_t requestCount(const std::string& call) const;
    /// Waits until `count` requests in all have been answered, dropped or abandoned by their client.
    /// False when that takes more than a minute.
    bool waitForRequests(std::size_t count) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Halmora::Loopback
