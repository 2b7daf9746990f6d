// A pipe namespace of the test process's own: XDG_RUNTIME_DIR points to a
// fresh temporary directory before any test runs, so pipe_name(), computed
// at its first use, lands there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "test_env.h"

class pipe_namespace_environment : public testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<testenv::temp_dir>();
        env_ = std::make_unique<testenv::scoped_env>("XDG_RUNTIME_DIR", dir_->path().string());
        path() = dir_->path();
    }
    void TearDown() override
    {
        env_.reset();
        dir_.reset();
    }

    static std::filesystem::path& path()
    {
        static std::filesystem::path p;
        return p;
    }

private:
    std::unique_ptr<testenv::temp_dir> dir_;
    std::unique_ptr<testenv::scoped_env> env_;
};

// The directory of the test process's pipe namespace.
inline const std::filesystem::path& runtime_dir()
{
    return pipe_namespace_environment::path();
}
