// Where a test program finds the checkout and the shared standard data.
//
// The folders are compiled into one source of each program that reads them
// (the test programs, the benchmarks that start the test helpers, the fuzz
// corpus maker), made at configure time by kovra_test_paths() in
// cmake/kovra.cmake, rather than into every source: so a clone in another
// folder compiles the same sources with the same command lines and takes
// them from the compiler cache.
#ifndef KOVRA_TESTS_SUPPORT_TEST_PATHS_H_
#define KOVRA_TESTS_SUPPORT_TEST_PATHS_H_

namespace kovra_test {

// The top folder of the checkout the program was built from.
const char* SourceDir();
// The shared standard data (ITU tables and test vectors).
const char* SharedDataDir();

}  // namespace kovra_test

// A source given the folders on its command line keeps them.
#ifndef KOVRA_SOURCE_DIR
#define KOVRA_SOURCE_DIR (::kovra_test::SourceDir())
#endif
#ifndef KOVRA_SHARED_DATA_DIR
#define KOVRA_SHARED_DATA_DIR (::kovra_test::SharedDataDir())
#endif

#endif  // KOVRA_TESTS_SUPPORT_TEST_PATHS_H_
