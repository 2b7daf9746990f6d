// TessarineP11.dll (x64) log records under Wine, read back from the real log
// queue: the values that are CK_ULONG print at their Windows width (32 bits,
// so the unavailable length is 4294967295) and the pointers at the width of
// this library's pointers. The configuration is the real config.ini in the
// Wine prefix's per-user folder.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptoki.h"
#include "log_collector.h"
#include "p11_loaded_module.h"
#include "pipe_relay.h"
#include "standin_control_client.h"
#include "standin_given.h"
#include "test_env.h"

namespace {

using testing::ElementsAre;

// The module's records of this process, as log_collector::lines_of gives
// them; the pipe client's and the object cache's own lines are left out.
std::vector<std::string> module_lines(log_collector& collector)
{
    std::vector<std::string> lines;
    for (auto& text : collector.lines_of("pkcs11", GetCurrentProcessId())) {
        if (text.rfind("ipc_client ", 0) == 0 || text.rfind("master (N) populate_objects", 0) == 0)
            continue;
        lines.push_back(std::move(text));
    }
    return lines;
}

std::string exp(const std::string& function, const std::string& message)
{
    return "cryptoki_main (N) " + function + " | " + message;
}

TEST(p11_wine_log, handles_lengths_and_pointers_print_at_the_windows_widths)
{
    ASSERT_TRUE(relay::standin_given());
    testenv::config_folder config;
    testenv::write_config(config.path(), testenv::logging_on);
    log_collector collector;
    relay::standin_control control(relay::standin_control_port());
    control.send("normal");
    relay::pipe_relay pipe(relay::standin_tcp_port());

    loaded_module dll;
    auto& f = dll.functions();
    // A pointer prints as the C runtime's "%p": 16 digits in this library.
    const std::string zeros(16, '0');
    EXPECT_THAT(module_lines(collector),
                ElementsAre("dllmain (N) dll_process_attach | call",
                            exp("C_GetFunctionList", "call"),
                            exp("C_GetFunctionList", "function list: " + zeros),
                            exp("C_GetFunctionList", "result: 0")));

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(f.C_Initialize(&args), CKR_OK);
    EXPECT_THAT(
        module_lines(collector),
        ElementsAre(exp("C_Initialize", "call"),
                    exp("C_Initialize",
                        "args: [create mutex] = " + zeros + " | [destroy mutex] = " + zeros +
                            " | [lock mutex] = " + zeros + " | [unlock mutex] = " + zeros +
                            " | [flags] = 2 | [reserved] = " + zeros),
                    exp("C_Initialize", "result: 0")));

    CK_ULONG count = 5;
    ASSERT_EQ(f.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    module_lines(collector);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    EXPECT_THAT(module_lines(collector),
                ElementsAre(exp("C_OpenSession", "call"), exp("C_OpenSession", "slot id: 0"),
                            exp("C_OpenSession", "flags: 4"),
                            exp("C_OpenSession", "callback ctx: null"),
                            exp("C_OpenSession", "callback: null"),
                            exp("C_OpenSession", "session handle: 0"),
                            exp("C_OpenSession", "[out] session handle: " + std::to_string(h)),
                            exp("C_OpenSession", "result: 0")));

    // A missing attribute's length is the all-ones CK_ULONG, here 32 bits,
    // and a CK_ULONG value needs 4 bytes.
    CK_BBOOL sign = 7;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_SIGN, &sign, 1}, {CKA_LABEL, nullptr, 5}, {CKA_KEY_TYPE, nullptr, 0}};
    ASSERT_EQ(f.C_GetAttributeValue(h, 2, tmpl, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(tmpl[1].ulValueLen, 4294967295u);
    const std::string session = "session handle: " + std::to_string(h);
    EXPECT_THAT(
        module_lines(collector),
        ElementsAre(exp("C_GetAttributeValue", "call"), exp("C_GetAttributeValue", session),
                    exp("C_GetAttributeValue", "object handle: 2"),
                    exp("C_GetAttributeValue",
                        "attributes: array len: 3\n1) type: 264 | len: 1 | val: 7\n"
                        "2) type: 3 | len: 5 | val: null\n3) type: 256 | len: 0 | val: null"),
                    exp("C_GetAttributeValue",
                        "[out] attributes: array len: 3\n1) type: 264 | len: 1 | val: 1\n"
                        "2) type: 3 | len: 4294967295 | val: null\n"
                        "3) type: 256 | len: 4 | val: null"),
                    exp("C_GetAttributeValue", "result: 18")));

    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    EXPECT_THAT(module_lines(collector),
                ElementsAre(exp("C_Finalize", "call"), exp("C_Finalize", "args: null"),
                            exp("C_Finalize", "result: 0")));
}

} // namespace
