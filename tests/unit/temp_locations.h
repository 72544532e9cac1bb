// A scratch folder of the running test, and the data locations saved on entry and put back on
// leaving: for tests that point the locations into that folder. The folder is named after the
// process and the test, so that test processes running side by side never meet, and it is made
// empty on entry and removed on leaving.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"
#include "storage/locations.h"

namespace launcher::testing {

class TempLocations {
  public:
    // The folder <temporary folder>/<prefix>-<process id>-<test name>.
    explicit TempLocations(const std::string& prefix)
        : root_(std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(platform::currentProcessId()) + "-" + testName())),
          saved_(locations()) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~TempLocations() {
        locations() = saved_;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempLocations(const TempLocations&) = delete;
    TempLocations& operator=(const TempLocations&) = delete;

    const std::filesystem::path& root() const { return root_; }

  private:
    static std::string testName() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test != nullptr ? test->name() : "no-test";
    }

    std::filesystem::path root_;
    Locations saved_;
};

}  // namespace launcher::testing
