// How the local server's errors and a missing or busy pipe reach CNG, for
// both operations that ask the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ksp_fixture.h"
#include "rsa_check.h"

namespace {

// The two calls that ask the server; each parameterised test below runs once for each.
enum class operation { export_key, sign_hash };

// A code the server sends, paired with the SECURITY_STATUS the caller must see for it.
struct error_case {
    std::int32_t code;
    SECURITY_STATUS status;
};

// Printers so that gtest shows parameters readably in failure messages.
std::ostream& operator<<(std::ostream& os, operation op)
{
    return os << (op == operation::export_key ? "export_key" : "sign_hash");
}

std::ostream& operator<<(std::ostream& os, const error_case& c)
{
    return os << "code " << c.code << " -> " << c.status;
}

// Runs one operation and returns only its status, discarding the output. Signing uses PKCS#1 over
// the SHA-256 digest of "x".
SECURITY_STATUS run(const cng_router::key_storage& ksp, NCRYPT_PROV_HANDLE provider,
                    NCRYPT_KEY_HANDLE key, operation op)
{
    std::vector<BYTE> out;
    if (op == operation::export_key)
        return ksp.export_public_blob(provider, key, out);
    return ksp.sign_hash(provider, key, cng_router::padding::pkcs1, u"SHA256",
                         digest("SHA256", "x"), out);
}

// The same text as the printer above; it serves both as the function name in the provider's log
// lines and as part of the test names.
const char* function_of(operation op)
{
    return op == operation::export_key ? "export_key" : "sign_hash";
}

class server_error : public server_test,
                     public testing::WithParamInterface<std::tuple<operation, error_case>> {};

TEST_P(server_error, maps_to_its_status)
{
    const auto [op, c] = GetParam();
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    // Arms the server to answer with this code and text; the text must come back through the
    // provider's log line.
    server->answer_error(c.code, "the server says no");
    EXPECT_THAT(run(ksp(), provider, key, op), StatusIs(c.status));
    // The provider logs the exception under the operation's name, followed by the what() text sent
    // by the server.
    EXPECT_THAT(world.lines(), testing::Contains(line("provider", function_of(op),
                                                      "exception | what(): the server says no")));
    ksp().free_key(provider, key);
}

// Code 0 names no error, yet the answer is an error: never success.
const error_case error_cases[] = {
    {0, NTE_FAIL},  {3, NTE_USER_CANCELLED}, {4, NTE_USER_CANCELLED}, {5, NTE_USER_CANCELLED},
    {6, NTE_PERM},  {7, NTE_FAIL},           {8, NTE_FAIL},           {9, NTE_FAIL},
    {10, NTE_FAIL}, {11, NTE_FAIL},          {-1, NTE_FAIL},
};

// Crosses both operations with all 11 cases, giving 22 tests. Names look like sign_hash_code_6 or
// export_key_code_minus_1; the minus sign is spelled out because gtest test names take only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(codes, server_error,
                         testing::Combine(testing::Values(operation::export_key,
                                                          operation::sign_hash),
                                          testing::ValuesIn(error_cases)),
                         [](const auto& info) {
                             const auto code = std::get<1>(info.param).code;
                             return std::string(function_of(std::get<0>(info.param))) + "_code_" +
                                    (code < 0 ? "minus_" + std::to_string(-code)
                                              : std::to_string(code));
                         });

// Tests of the pipe itself rather than of the server's answers, run once per operation.
class pipe_state : public server_test, public testing::WithParamInterface<operation> {};

TEST_P(pipe_state, a_missing_pipe_is_device_not_found)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    // Destroying the server takes the pipe away, so the next call cannot open it.
    server.reset();
    EXPECT_THAT(run(ksp(), provider, key, GetParam()), StatusIs(NTE_DEVICE_NOT_FOUND));
    // Only the operation reports a pipe that cannot be opened.
    std::vector<std::string> exceptions;
    for (const auto& l : world.lines())
        if (l.find("exception | what(): ") != std::string::npos)
            exceptions.push_back(l);
    // ASSERT stops the test unless there is exactly one such line, which keeps exceptions[0] below
    // in range.
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_THAT(exceptions[0], testing::StartsWith(line("provider", function_of(GetParam()),
                                                        "exception | what(): ")));
    EXPECT_THAT(exceptions[0], testing::HasSubstr("pipe_not_found"));
    ksp().free_key(provider, key);
}

TEST_P(pipe_state, a_busy_pipe_is_device_not_ready)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    // While all slots are held, the pipe exists but takes no connection. Releasing them and
    // calling again on the same key handle shows that a busy failure leaves the handle usable.
    server->hold_all_slots(true);
    EXPECT_THAT(run(ksp(), provider, key, GetParam()), StatusIs(NTE_DEVICE_NOT_READY));
    server->hold_all_slots(false);
    EXPECT_THAT(run(ksp(), provider, key, GetParam()), StatusIs(ERROR_SUCCESS));
    ksp().free_key(provider, key);
}

// A response whose tag is negative decodes to the exchange's preset: an
// error with code 0. It is still a failure.
TEST_P(pipe_state, a_negative_response_tag_is_no_success)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    // A hand-built serialized message sent raw as the whole answer; the loop below appends its
    // last bytes.
    std::vector<std::uint8_t> message = {0x01, 0x16, 's', 'e', 'r', 'i', 'a',  'l',  'i',
                                         'z',  'a',  't', 'i', 'o', 'n', ':',  ':',  'a',
                                         'r',  'c',  'h', 'i', 'v', 'e', 0x01, 0x13, 0x00};
    for (std::uint8_t b : {0x01, 0x01, 0x00, 0x00, 0xFF, 0x01}) // response, id 0, tag -1
        message.push_back(b);
    server->answer_raw(message);
    // NTE_FAIL for both operations, the same status as code 0 in the table.
    EXPECT_THAT(run(ksp(), provider, key, GetParam()), StatusIs(NTE_FAIL));
    ksp().free_key(provider, key);
}

INSTANTIATE_TEST_SUITE_P(operations, pipe_state,
                         testing::Values(operation::export_key, operation::sign_hash),
                         [](const auto& info) { return std::string(function_of(info.param)); });

} // namespace
