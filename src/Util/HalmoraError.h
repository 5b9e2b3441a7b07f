#pragma once

#include "Util/HalmoraErrorCodes.h"
#include "Util/HalmoraErrorSpecifications.h"
#include "Util/StringHelper.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

/// An error of the code's own class, made at this file and line:
/// `throw HALMORA_ERROR(HEC_CloudBadUri).addParameter("Uri", uri);`
#define HALMORA_ERROR(code) ::Halmora::T_DerivedHalmoraError<code>(__LINE__, __FILE__)

/// An error of the catch-all class, for a code that is known only at run time.
#define HALMORA_ERROR_FROM(code) ::Halmora::CodedError(__LINE__, __FILE__, code)

/// Inside a `catch` block: the exception being handled, as a `HalmoraError`. See `currentError`.
#define HALMORA_CURRENT_ERROR() ::Halmora::currentError(__LINE__, __FILE__)

namespace Halmora {
inline namespace HException {

/// A failure: its code, where it was raised, named details and the errors that caused it. A plain value;
/// copies share nothing. `what()` describes the code that the error was made with.
class HalmoraError : public std::runtime_error {
public:
    using Parameters = std::map<std::string, std::string>;

    /// `HEC_UnknownError`, from nowhere.
    HalmoraError();
    HalmoraError(int line, std::string file, HalmoraErrorCode code);

    /// Makes the cause the first child, in place of an earlier one. `HEC_NoError` turns `HEC_UnknownError`.
    HalmoraError& setChild(HalmoraError cause);
    /// Throws `HEC_StringConversionError` for text that has no UTF-8 form.
    HalmoraError& setParameter(const std::string& key, std::wstring_view value);
    HalmoraError& addParameters(const Parameters& more);

    /// Takes wide text, and whatever can be written to a narrow stream.
    template <class Value>
    HalmoraError& addParameter(const std::string& key, const Value& value)
    {
        if constexpr (std::is_convertible_v<const Value&, std::wstring_view>)
            return setParameter(key, value);
        else
            return addParameters({{key, StringHelper::print(value)}});
    }

    /// The form for logs and error reports: "@@{name@@#file@@#line@@#description@@#children@@}".
    std::string toString() const;
    /// The same, with U+FFFD for bytes that aren't UTF-8: reporting an error must not raise another.
    std::wstring toWideString() const;

    Parameters parameters;
    std::vector<HalmoraError> children;
    std::string file;
    int line;
    HalmoraErrorCode code;
};

std::ostream& operator<<(std::ostream& stream, const HalmoraError& error);
std::wostream& operator<<(std::wostream& stream, const HalmoraError& error);

/// Makes the chaining calls return `Self`: `throw` copies by static type, and would lose the code's class.
template <class Self, class Base>
class Chaining : public Base {
public:
    using Base::Base;

    Self& setChild(const HalmoraError& cause) { return static_cast<Self&>(HalmoraError::setChild(cause)); }

    Self& setParameter(const std::string& key, std::wstring_view value)
    {
        return static_cast<Self&>(HalmoraError::setParameter(key, value));
    }

    Self& addParameters(const HalmoraError::Parameters& more)
    {
        return static_cast<Self&>(HalmoraError::addParameters(more));
    }

    template <class Value>
    Self& addParameter(const std::string& key, const Value& value)
    {
        return static_cast<Self&>(HalmoraError::addParameter(key, value));
    }
};

/// One exception class per code, so that a handler can catch just that code.
template <int Code>
class T_DerivedHalmoraError;

/// The base of every error that is thrown.
using CodedError = T_DerivedHalmoraError<HEC_UnknownError>;

template <>
class T_DerivedHalmoraError<HEC_UnknownError> : public Chaining<CodedError, HalmoraError> {
public:
    T_DerivedHalmoraError(int line, std::string file, HalmoraErrorCode code = HEC_UnknownError)
        : Chaining(line, std::move(file), code)
    {}
};

/// Collects the failures of several steps. Its code is `HEC_NoError` until the first one is appended.
using CompositeError = T_DerivedHalmoraError<HEC_CompositeError>;

template <>
class T_DerivedHalmoraError<HEC_CompositeError> : public Chaining<CompositeError, CodedError> {
public:
    T_DerivedHalmoraError(int line, std::string file, HalmoraErrorCode compositeCode = HEC_CompositeError)
        : Chaining(line, std::move(file), HEC_NoError), compositeCode(compositeCode)
    {}

    CompositeError& appendChildCopy(HalmoraError child);

    HalmoraErrorCode compositeCode;
};

template <int Code>
constexpr bool isCompositeCode = Code == HEC_MessageHandlingError || Code == HEC_MessageTransactionError;

template <int Code>
class T_DerivedHalmoraError
    : public Chaining<T_DerivedHalmoraError<Code>,
                      std::conditional_t<isCompositeCode<Code>, CompositeError, CodedError>> {
public:
    T_DerivedHalmoraError(int line, std::string file)
        : T_DerivedHalmoraError::Chaining(line, std::move(file), HalmoraErrorCode{Code})
    {}

    T_DerivedHalmoraError& appendChildCopy(const HalmoraError& child) requires isCompositeCode<Code>
    {
        return static_cast<T_DerivedHalmoraError&>(CompositeError::appendChildCopy(child));
    }
};

/// The exception being handled: a coded error as it is, anything else as `HEC_UncaughtRuntimeError` with a
/// "Description".
HalmoraError currentError(int line, const char* file);

} // namespace HException
} // namespace Halmora
