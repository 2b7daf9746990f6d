#include "child_process.h"

#include <fstream>
#include <iterator>

#include <boost/process.hpp>

#include "test_env.h"

namespace bp = boost::process;

namespace provreg_test {

namespace {

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

child_result run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::optional<std::string>& argv0)
{
    // Files, not pipes: nothing can block on a full pipe.
    testenv::temp_dir output;
    const auto out_path = output.path() / "out";
    const auto err_path = output.path() / "err";

    // env(1) adds the variables to the inherited ones: Boost.Process 1.74's
    // own environment lookup reads past the end of its strings (ASan).
    std::vector<std::string> argv;
    for (const auto& [name, value] : env)
        argv.push_back(name + "=" + value);
    if (argv0) // bash's exec -a sets argv[0] to any text
        argv.insert(argv.end(), {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", *argv0});
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    bp::child child(bp::exe = "/usr/bin/env", bp::args = argv,
                    bp::std_in<bp::null, bp::std_out> out_path.string(),
                    bp::std_err > err_path.string());
    child.wait();
    return {child.exit_code(), read_all(out_path), read_all(err_path)};
}

} // namespace provreg_test
