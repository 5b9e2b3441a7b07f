#pragma once

#include <json/value.h>

#include <string>

/// The shared library, as a host program that loads it at run time sees it.
namespace Halmora::Testing::Library {

void open(const std::string& path);
void close();

/// Ends the process when the library doesn't export the name.
void* find(const char* name);
/// Every name that was looked for.
Json::Value usedExports();

/// Calls the export with the arguments, and releases its result.
Json::Value call(const std::string& name, const Json::Value& arguments);

} // namespace Halmora::Testing::Library

#define LIBRARY_FUNCTION(name) reinterpret_cast<decltype(&name)>(::Halmora::Testing::Library::find(#name))
