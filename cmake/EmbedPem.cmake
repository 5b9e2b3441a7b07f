# kelvara_embed_pem(<target> <namespace> <name> <file>...)
#
# Compiles the text of the files, one after the other, into the target. The code that needs it declares
# `extern const std::string_view <name>;` in that namespace.
function(kelvara_embed_pem target namespace name)
    set(text "")
    foreach(path IN LISTS ARGN)
        file(READ "${path}" pem)
        if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----" OR pem MATCHES "PRIVATE KEY-----")
            message(FATAL_ERROR "${path} must hold a PEM certificate, and no private key.")
        endif()
        string(STRIP "${pem}" pem)
        string(APPEND text "${pem}\n")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    endforeach()

    set(source "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
    file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [[
#include <string_view>

namespace @namespace@ {
extern constexpr std::string_view @name@ = R"pem(@text@)pem";
}
]])
    target_sources(${target} PRIVATE "${source}")
endfunction()
