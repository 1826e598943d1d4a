// A fresh system root for one test: a temporary folder set as QV_SYSROOT for the test's
// duration and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

class TempSysRoot {
public:
    TempSysRoot();
    ~TempSysRoot();
    TempSysRoot(const TempSysRoot&) = delete;
    TempSysRoot& operator=(const TempSysRoot&) = delete;
    const std::string& Path() const { return path_; }
    // The record of the programs started on the root while the test runs, which the platform
    // keeps only where a test driver made it: one line each, "CreateProcessW pid=<id>
    // inherit=<0|1> line=<command line>".
    std::string ProcessLog() const;
    // Empties the record, for a part of a test that looks only at what it starts itself.
    void ForgetStartedPrograms() const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Test fixture base: every test gets its own root.
class SysRootTest : public ::testing::Test {
protected:
    TempSysRoot root_;
};

// Folder of the built binaries (deliverables, fixtures, helper programs).
std::string BinDir();

}  // namespace qvtest
