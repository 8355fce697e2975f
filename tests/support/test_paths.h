// Where a test program finds the checkout and the shared standard data.
//
// The folders are compiled into one source of each test program, made at
// configure time (see cmake/kovra.cmake), rather than into every test
// source: so a clone in another folder compiles the same test sources with
// the same command line and takes them from the compiler cache.
#ifndef KOVRA_TESTS_SUPPORT_TEST_PATHS_H_
#define KOVRA_TESTS_SUPPORT_TEST_PATHS_H_

namespace kovra_test {

// The top folder of the checkout the program was built from.
const char* SourceDir();
// The shared standard data (ITU tables and test vectors).
const char* SharedDataDir();

}  // namespace kovra_test

// A program of a single source (a benchmark, the fuzz corpus maker) may name
// the folders on its command line instead.
#ifndef KOVRA_SOURCE_DIR
#define KOVRA_SOURCE_DIR (::kovra_test::SourceDir())
#endif
#ifndef KOVRA_SHARED_DATA_DIR
#define KOVRA_SHARED_DATA_DIR (::kovra_test::SharedDataDir())
#endif

#endif  // KOVRA_TESTS_SUPPORT_TEST_PATHS_H_
