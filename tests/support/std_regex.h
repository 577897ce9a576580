// <regex> for the tests. GCC 12 with the sanitizers at -O2 warns that a std::function in
// libstdc++'s own regex automaton "may be used uninitialized" (a false positive inside the
// library); that warning is off for this header alone. Include it in place of <regex>.
#ifndef TARN_TESTS_STD_REGEX_H
#define TARN_TESTS_STD_REGEX_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
