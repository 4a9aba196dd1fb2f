# One interface target carries the language level, warnings and sanitizers; every target links it.
add_library(aviary_options INTERFACE)
target_compile_features(aviary_options INTERFACE cxx_std_20)
target_compile_options(aviary_options INTERFACE -Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio 1.22 only detects clang's coroutines through <experimental/coroutine>, which libstdc++ lacks.
  target_compile_definitions(aviary_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
else()
  target_compile_options(aviary_options INTERFACE -fcoroutines)
endif()
target_compile_definitions(aviary_options INTERFACE ASIO_NO_DEPRECATED)

option(AVIARY_WERROR "Treat warnings as errors" OFF)
if(AVIARY_WERROR)
  target_compile_options(aviary_options INTERFACE -Werror)
endif()

option(AVIARY_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(AVIARY_SANITIZE)
  # g++'s "undefined" leaves out float-cast-overflow: a double out of an integer's range.
  target_compile_options(aviary_options INTERFACE -fsanitize=address,undefined,float-cast-overflow
                                                  -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(aviary_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

option(AVIARY_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(AVIARY_FUZZ)
  # clang 14 cannot emit -fsanitize=function checks inside coroutines. A finding of
  # UndefinedBehaviorSanitizer stops the run, as AddressSanitizer's do, instead of scrolling by.
  target_compile_options(aviary_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                  -fno-sanitize=function -fno-sanitize-recover=all)
  target_link_options(aviary_options INTERFACE -fsanitize=address,undefined)
endif()
