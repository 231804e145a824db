#pragma once

// Helpers for tests of the compatibility store and the engine: the store is process-wide,
// so every test starts and ends with it empty.

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

#include "Integration/engine_compatible_manifest.h"

namespace test {

/** Empties the process-wide compatibility store before and after each test. */
class CleanManifestStore: public ::testing::Test
{
protected:
    void SetUp() override
    {
        nx::vms_server_plugins::analytics::Vigrel::EngineManifestHelper::clearManifest();
    }
    void TearDown() override
    {
        nx::vms_server_plugins::analytics::Vigrel::EngineManifestHelper::clearManifest();
    }
};

/** Captures what is written straight to std::cerr for the lifetime of the object. */
class CerrCapture
{
public:
    CerrCapture(): m_saved(std::cerr.rdbuf(m_stream.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(m_saved); }

    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string text() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
    std::streambuf* m_saved;
};

} // namespace test
