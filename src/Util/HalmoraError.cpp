/*
 * Builds, extends and prints the error values that the core throws. The setters change the object
 * in place and return it, so calls can be chained in a throw expression. Printing walks the tree
 * of children depth first, and `currentError` turns whatever a handler caught into the same kind
 * of value.
 */
#include "Util/HalmoraError.h"

#include <ostream>

namespace Halmora {
inline namespace HException {

HalmoraError::HalmoraError() : HalmoraError(0, "", HEC_UnknownError) {}

HalmoraError::HalmoraError(int line, std::string file, HalmoraErrorCode code)
    : std::runtime_error(errorDescription(code)), file(std::move(file)), line(line), code(code)
{}

HalmoraError& HalmoraError::setChild(HalmoraError cause)
{
    // A composite starts as `HEC_NoError`; with a cause it must no longer read as success.
    // `what()` keeps its first text.
    if (code == HEC_NoError)
        code = HEC_UnknownError;
    if (children.empty())
        children.push_back(std::move(cause));
    else
        children.front() = std::move(cause);
    return *this;
}

HalmoraError& HalmoraError::setParameter(const std::string& key, std::wstring_view value)
{
    // Converted before the map is touched, so a failed conversion leaves the parameters unchanged.
    parameters.insert_or_assign(key, StringHelper::toUtf8(value));
    return *this;
}

HalmoraError& HalmoraError::addParameters(const Parameters& more)
{
    for (const auto& [key, value] : more)
        parameters.insert_or_assign(key, value);
    return *this;
}

std::string HalmoraError::toString() const
{
    std::string text = "@@{" + errorName(code) + "@@#" + file + "@@#" + std::to_string(line) + "@@#";
    // Looked up afresh, since `code` may have changed after `what()` was fixed.
    text += errorDescription(code);
    if (!parameters.empty())
        text += " with parameters: ";
    for (const auto& [key, value] : parameters)
        text.append(key).append(" = ").append(value).append(", ");
    text += "@@#";
    for (const HalmoraError& child : children)
        text += child.toString();
    return text + "@@}";
}

std::wstring HalmoraError::toWideString() const
{
    return StringHelper::toWideLossy(toString());
}

std::ostream& operator<<(std::ostream& stream, const HalmoraError& error)
{
    return stream << error.toString();
}

std::wostream& operator<<(std::wostream& stream, const HalmoraError& error)
{
    return stream << error.toWideString();
}

CompositeError& CompositeError::appendChildCopy(HalmoraError child)
{
    code = compositeCode;
    children.push_back(std::move(child));
    return *this;
}

HalmoraError currentError(int line, const char* file)
{
    HalmoraError uncaught(line, file, HEC_UncaughtRuntimeError);
    try {
        // Rethrows the exception being handled; with none, this ends the program through
        // `std::terminate`.
        throw;
    } catch (const HalmoraError& error) {
        // Must precede the `std::exception` handler, which would match too. The copy keeps code,
        // parameters and children, but not the derived class.
        return error;
    } catch (const std::exception& exception) {
        return uncaught.addParameter("Description", exception.what());
    } catch (...) {
        return uncaught.addParameter("Description", "Unknown exception");
    }
}

} // namespace HException
} // namespace Halmora
