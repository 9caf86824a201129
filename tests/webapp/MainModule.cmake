add_executable(labelkite_mainmodule_tests MainModuleTest.cpp)
target_include_directories(labelkite_mainmodule_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/db")
target_link_libraries(labelkite_mainmodule_tests PRIVATE
  labelkite_mainmodule SQLite::SQLite3 Threads::Threads GTest::gtest_main labelkite_warnings)
gtest_discover_tests(labelkite_mainmodule_tests DISCOVERY_TIMEOUT 60)
