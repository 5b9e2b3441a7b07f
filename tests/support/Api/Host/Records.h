#pragma once

#include <json/value.h>

#include <deque>
#include <vector>

#include <halmora.h>

// The C records as JSON: text as UTF-8, bytes as they are, and a record as an object with its field names.

namespace Halmora::Testing {

/// Owns what a C argument points to. Nothing follows the last character, so that AddressSanitizer notices a
/// read beyond the length. JSON's null becomes a null pointer that claims to hold something.
template <class Type>
class Argument;

template <>
class Argument<int32_t> {
public:
    explicit Argument(const Json::Value& json) : number(json.asInt()) {}
    operator int32_t() const { return number; }

private:
    int32_t number;
};

template <>
class Argument<kel_wstring> {
public:
    explicit Argument(const Json::Value& json);
    operator kel_wstring() { return {length, characters.data()}; }

private:
    std::vector<wchar_t> characters;
    uint32_t length = KEL_INVALID_LENGTH;
};

template <>
class Argument<kel_byte_array> {
public:
    explicit Argument(const Json::Value& json);
    operator kel_byte_array() { return {length, bytes.data()}; }

private:
    std::vector<uint8_t> bytes;
    uint32_t length = KEL_INVALID_LENGTH;
};

template <>
class Argument<kel_wstring_array> {
public:
    explicit Argument(const Json::Value& json);
    operator kel_wstring_array() { return {count, items.data()}; }

private:
    std::deque<Argument<kel_wstring>> texts;
    std::vector<kel_wstring> items;
    uint32_t count = KEL_INVALID_LENGTH;
};

template <>
class Argument<kel_user_permission> {
public:
    explicit Argument(const Json::Value& json) : user(json["user"]), permission(json["permission"].asInt()) {}
    operator kel_user_permission() { return {user, permission}; }

private:
    Argument<kel_wstring> user;
    int32_t permission;
};

// Each converts a result and releases it. A string without characters, not even a terminator, becomes null.

Json::Value consume(int32_t number);
Json::Value consume(kel_wstring text);
Json::Value consume(kel_wstring_array texts);
Json::Value consume(kel_byte_array bytes);
Json::Value consume(kel_user_array users);
Json::Value consume(kel_group group);
Json::Value consume(kel_group_array groups);
Json::Value consume(kel_share_request_array requests);
Json::Value consume(kel_cloud_array clouds);
Json::Value consume(const kel_perf_stat& stats);

/// Runs the release functions that no whole result needs. The user must have a Caskel and a share request.
void releaseResultsInPieces();

} // namespace Halmora::Testing
