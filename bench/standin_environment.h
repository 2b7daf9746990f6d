// What a signing benchmark runs against: a stand-in local server in a pipe
// namespace of the run's own, and a configuration folder with no file, so
// logging is off. Declared before the library it serves, it outlives it.
#pragma once

#include "stand_in_server.h"
#include "test_env.h"

struct standin_environment {
    testenv::temp_dir runtime;
    testenv::temp_dir config;
    testenv::scoped_env xdg_runtime{"XDG_RUNTIME_DIR", runtime.path().string()};
    testenv::scoped_env xdg_config{"XDG_CONFIG_HOME", config.path().string()};
    standin::local_server server{runtime.path()};
};
