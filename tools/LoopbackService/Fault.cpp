/*
 * Builds the faults that replace, drop, cut or alter a reply, each setting only the fields in
 * which it departs from the defaults of Fault.
 */
#include "LoopbackService/LoopbackService.h"
#include "LoopbackService/Wire.h"

namespace Halmora::Loopback {

namespace {

Fault answerInstead(Reply instead)
{
    // The stored reply is copied and not moved out, so the same fault can be applied repeatedly.
    return {.takesEffect = false,
            .change = [instead = std::move(instead)](Reply& reply) { reply = instead; }};
}

} // namespace

Fault Fault::status(int status)
{
    return answerInstead(pageReply(status));
}

Fault Fault::error(const std::string& name)
{
    return answerInstead(errorReply(name));
}

Fault Fault::earlyError(const std::string& name)
{
    Fault fault = error(name);
    fault.readsBody = false;
    return fault;
}

Fault Fault::reply(int status, std::string body)
{
    return answerInstead({status, std::move(body)});
}

Fault Fault::dropBefore()
{
    // Unlike dropAfter, this also keeps the call from taking effect.
    return {.takesEffect = false, .replies = false};
}

Fault Fault::dropAfter()
{
    return {.replies = false};
}

Fault Fault::cutBody(std::size_t bytes)
{
    return {.cutAfter = bytes};
}

Fault Fault::alter(std::function<void(Reply&)> change)
{
    return {.change = std::move(change)};
}

} // namespace Halmora::Loopback
