set(KELVARA_SANITIZERS "" CACHE STRING "What to pass to -fsanitize=, for example address,undefined")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers -fstack-protector-strong)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor;-Woverloaded-virtual>")
add_compile_definitions(_GLIBCXX_ASSERTIONS)

# Errors carry __FILE__ into logs and error reports, which shouldn't tell where the library was built.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")

# GCC 12 sees overlapping copies in plain std::string concatenation (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)
endif()

if(KELVARA_SANITIZERS)
    add_compile_options(-fsanitize=${KELVARA_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KELVARA_SANITIZERS})
endif()

# Crypto++ guards its padding schemes with fences, which GCC warns that ThreadSanitizer can't follow.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND KELVARA_SANITIZERS MATCHES "thread")
    add_compile_options(-Wno-tsan)
endif()

if(KELVARA_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
