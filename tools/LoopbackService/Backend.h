#pragma once

#include "LoopbackService/Accounts.h"
#include "LoopbackService/MessageBoxes.h"
#include "LoopbackService/Storage.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Halmora::Loopback {

/// The service without its network: all that it holds, and the table of its calls. Neither it nor its parts
/// take a lock; one thread at a time uses them.
class Backend {
public:
    explicit Backend(const Authorities& authorities);
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    Reply answer(const Request& request);
    std::map<std::string, std::string> stored() const;

    Accounts accounts;
    Storage storage;
    VersionVerdict verdict = VersionVerdict::Current;

private:
    enum class Caller {
        /// Follows a link in an e-mail, and has no version to judge.
        Browser,
        AnyClient,
        CertifiedUser
    };

    struct Call {
        std::string method;
        /// Ends in "/" when the name of a share follows.
        std::string path;
        Caller caller;
        std::function<Reply(const Request&)> run;
    };

    std::vector<Call> listCalls();
    Reply run(const Call& call, const Request& request) const;
    Reply sendError(const Request& request);

    MessageBoxes boxes;
    std::vector<std::string> errorReports;
    const std::vector<Call> calls;
};

} // namespace Halmora::Loopback
