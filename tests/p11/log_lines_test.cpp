// The diagnostic lines of the module, read from the local server's queue.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_collector.h"
#include "p11_module.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// The queue exists before the library is loaded, and outlives it.
log_collector& collector()
{
    // The two arguments are passed to the log_collector constructor as given, and the
    // function-local static builds the queue on the first call only.
    static log_collector c(1024, 1024);
    return c;
}

// Holds the lines logged while the library was first loaded. SetUpTestSuite fills it, and the
// attach test checks it.
std::vector<std::string>& attach_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Each result holds only the lines logged since the previous read. The tests rely on this when
// they call module_lines just to throw away what came before a step.
std::vector<std::string> module_lines()
{
    // The pipe client's own lines are not this module's business here.
    std::vector<std::string> out;
    // Lines are compared after without_line_number has been applied, which is why the expected
    // lines built by line() carry "(N)".
    for (const auto& l : collector().lines()) {
        const std::string line = log_collector::without_line_number(l);
        // rfind with position 0 is a prefix test, so only lines that start with "ipc_client " are
        // dropped.
        if (line.rfind("ipc_client ", 0) != 0)
            out.push_back(line);
    }
    return out;
}

class p11_log_lines : public testing::Test {
protected:
    // Runs once for the whole suite, before any fixture is built.
    static void SetUpTestSuite()
    {
        // Called before p11test::module so that the queue already exists when the library starts
        // logging its attach lines.
        collector();
        p11test::module({.logging = true});
        // The check keeps the first load's lines. If the suite setup runs again after the module
        // has already been loaded, whatever would be read then does not overwrite them.
        if (attach_lines().empty())
            attach_lines() = module_lines();
    }

    // Throws away anything left in the queue, so each test's first check starts from an empty
    // slate.
    void SetUp() override { module_lines(); }

    // GoogleTest runs TearDown before the fixture's members are destroyed, so the module is
    // finalised while any server held in the member is still running.
    void TearDown() override
    {
        // C_Finalize runs whether or not the test initialised the module, and its lines are then
        // thrown away by the module_lines call below.
        p11test::module({.logging = true}).C_Finalize(nullptr);
        module_lines();
    }

    // Brings the fixture to a state with one slot holding a token and an open session in h. It
    // then drains the queue, so the test's checks see only its own calls.
    void initialise_with_token()
    {
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        server = p11test::start_server();
        // The presence refresh must report exactly one slot before a session can be opened on it.
        ASSERT_EQ(p11test::refresh_presence(), 1u);
        h = p11test::open_session();
        module_lines();
    }

    // Every fixture asks for the logging-enabled module and keeps a reference to its function
    // list.
    CK_FUNCTION_LIST& f = p11test::module({.logging = true});
    // Stays empty unless initialise_with_token starts a server. Tests that start their own keep it
    // in a local instead.
    std::unique_ptr<standin::local_server> server;
    // Zero until initialise_with_token opens a session. The log checks below expect that session's
    // handle to be logged as 1.
    CK_SESSION_HANDLE h = 0;
};

// Builds one expected log line: the source name, the "(N)" marker, the function, " | ", the
// message and a trailing newline. For example, line("master", "check_token_presence", "token is
// present") gives "master (N) check_token_presence | token is present\n".
std::string line(const std::string& file, const std::string& function, const std::string& message)
{
    return file + " (N) " + function + " | " + message + "\n";
}

// Shorthand for lines from cryptoki_main, where every exported PKCS#11 entry point logs.
std::string exp(const std::string& function, const std::string& message)
{
    return line("cryptoki_main", function, message);
}

// What a loader sees: the attach line, then the function list it asks for.
std::vector<std::string> load_lines()
{
    // The function-list pointer is logged as it was before the call. A null pointer shows as
    // zeros, two digits per byte of a pointer, which is 16 on a 64-bit build.
    return {line("dllmain", "dll_process_attach", "call"), exp("C_GetFunctionList", "call"),
            exp("C_GetFunctionList", "function list: " + std::string(2 * sizeof(void*), '0')),
            exp("C_GetFunctionList", "result: 0")};
}

TEST_F(p11_log_lines, attach)
{
    EXPECT_THAT(attach_lines(), ElementsAreArray(load_lines()));
}

TEST_F(p11_log_lines, initialize_with_empty_arguments)
{
    // Value-initialisation sets all four mutex callbacks and pReserved to null, so each is logged
    // as a run of zeros.
    CK_C_INITIALIZE_ARGS args{};
    // CKF_OS_LOCKING_OK is 2, which is the "[flags] = 2" expected below.
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(f.C_Initialize(&args), CKR_OK);
    const std::string zeros(2 * sizeof(void*), '0');
    EXPECT_THAT(
        module_lines(),
        ElementsAre(exp("C_Initialize", "call"),
                    exp("C_Initialize",
                        "args: [create mutex] = " + zeros + " | [destroy mutex] = " + zeros +
                            " | [lock mutex] = " + zeros + " | [unlock mutex] = " + zeros +
                            " | [flags] = 2 | [reserved] = " + zeros),
                    exp("C_Initialize", "result: 0")));
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    EXPECT_THAT(module_lines(),
                ElementsAre(exp("C_Finalize", "call"), exp("C_Finalize", "args: null"),
                            exp("C_Finalize", "result: 0")));
}

TEST_F(p11_log_lines, not_supported_and_not_initialised)
{
    // Without a prior C_Initialize, C_Encrypt still gets CKR_FUNCTION_NOT_SUPPORTED (84), while
    // C_GetInfo and C_GetMechanismList get CKR_CRYPTOKI_NOT_INITIALIZED (400). Their arguments are
    // logged either way.
    EXPECT_EQ(f.C_Encrypt(0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    // Left uninitialised on purpose. Only the pointer matters, and a non-null pointer is logged as
    // "data", without its contents.
    CK_INFO info;
    EXPECT_EQ(f.C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // The count going in is logged as "mech count: 3", which shows that input values are logged
    // before the call runs.
    CK_ULONG count = 3;
    EXPECT_EQ(f.C_GetMechanismList(0, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_FUNCTION_LIST_PTR list = nullptr;
    // C_GetFunctionList works without initialisation and logs the same three lines as at load
    // time.
    EXPECT_EQ(f.C_GetFunctionList(&list), CKR_OK);
    EXPECT_THAT(
        module_lines(),
        ElementsAre(
            exp("C_Encrypt", "call"), exp("C_Encrypt", "result: 84"), exp("C_GetInfo", "call"),
            exp("C_GetInfo", "info: data"), exp("C_GetInfo", "result: 400"),
            exp("C_GetMechanismList", "call"), exp("C_GetMechanismList", "slot id: 0"),
            exp("C_GetMechanismList", "mech list: null"),
            exp("C_GetMechanismList", "mech count: 3"), exp("C_GetMechanismList", "result: 400"),
            exp("C_GetFunctionList", "call"),
            exp("C_GetFunctionList", "function list: " + std::string(2 * sizeof(void*), '0')),
            exp("C_GetFunctionList", "result: 0")));
}

TEST_F(p11_log_lines, slot_list_refresh_with_and_without_the_server)
{
    // The first read below must show only the slot-list call, so the initialisation lines are
    // thrown away.
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    module_lines();
    auto server = p11test::start_server();
    CK_ULONG count = 5;
    // With a server running, the presence check finds the token and the output count becomes 1,
    // even though the caller passed 5.
    ASSERT_EQ(f.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_THAT(module_lines(),
                ElementsAre(exp("C_GetSlotList", "call"), exp("C_GetSlotList", "token present: 1"),
                            exp("C_GetSlotList", "slot list: null"),
                            exp("C_GetSlotList", "slot count: 5"),
                            line("master", "check_token_presence", "token is present"),
                            exp("C_GetSlotList", "[out] slot count: 1"),
                            exp("C_GetSlotList", "result: 0")));
    // Stopping the server makes the next presence check find the token gone and close every
    // session.
    server.reset();
    // count still holds the 1 written by the first call, so this call logs "slot count: 1" going
    // in and 0 coming out.
    ASSERT_EQ(f.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_THAT(module_lines(),
                ElementsAre(exp("C_GetSlotList", "call"), exp("C_GetSlotList", "token present: 1"),
                            exp("C_GetSlotList", "slot list: null"),
                            exp("C_GetSlotList", "slot count: 1"),
                            line("master", "check_token_presence", "token is absent"),
                            line("master", "check_token_presence", "closing all sessions"),
                            exp("C_GetSlotList", "[out] slot count: 0"),
                            exp("C_GetSlotList", "result: 0")));
}

TEST_F(p11_log_lines, open_session_and_login_never_show_the_pin)
{
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    auto server = p11test::start_server();
    p11test::refresh_presence();
    module_lines();
    CK_SESSION_HANDLE session = 0;
    // CKF_SERIAL_SESSION is 4. The handle is logged both before the call (0, as the caller set it)
    // and after (1).
    ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_THAT(
        module_lines(),
        ElementsAre(
            exp("C_OpenSession", "call"), exp("C_OpenSession", "slot id: 0"),
            exp("C_OpenSession", "flags: 4"), exp("C_OpenSession", "callback ctx: null"),
            exp("C_OpenSession", "callback: null"), exp("C_OpenSession", "session handle: 0"),
            exp("C_OpenSession", "[out] session handle: 1"), exp("C_OpenSession", "result: 0")));

    CK_UTF8CHAR pin[] = {'9', '8', '7', '6'};
    // A PIN of four bytes is logged only as "data" plus its length. The loop below checks that
    // neither the PIN text nor its first byte as a number appears in any line.
    ASSERT_EQ(f.C_Login(session, CKU_USER, pin, sizeof pin), CKR_OK);
    // A null PIN with length 0 is still accepted and is logged as "pin: null".
    ASSERT_EQ(f.C_Login(session, CKU_USER, nullptr, 0), CKR_OK);
    const auto lines = module_lines();
    EXPECT_THAT(lines, ElementsAre(exp("C_Login", "call"), exp("C_Login", "session handle: 1"),
                                   exp("C_Login", "user type: 1"), exp("C_Login", "pin: data"),
                                   exp("C_Login", "pin len: 4"), exp("C_Login", "result: 0"),
                                   exp("C_Login", "call"), exp("C_Login", "session handle: 1"),
                                   exp("C_Login", "user type: 1"), exp("C_Login", "pin: null"),
                                   exp("C_Login", "pin len: 0"), exp("C_Login", "result: 0")));
    for (const auto& l : lines) {
        EXPECT_THAT(l, testing::Not(HasSubstr("9876")));
        EXPECT_THAT(l, testing::Not(HasSubstr("57"))); // '9' as a number
    }
}

TEST_F(p11_log_lines, search_with_an_attribute_array)
{
    initialise_with_token();
    // In the expected template line, CKA_CLASS is type 0 and CKO_PRIVATE_KEY is 3. A value whose
    // length is 8, the size of a CK_ULONG on a 64-bit build, is printed as a number.
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_BYTE id[20] = {};
    // CKA_ID is 258. Its 20 bytes are logged only as "data".
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id, sizeof id}};
    ASSERT_EQ(f.C_FindObjectsInit(h, tmpl, 2), CKR_OK);
    // The objects are populated during C_FindObjectsInit, which logs one "got cert" line with the
    // field lengths for each of the first two identities.
    const auto& keys = server->identities();
    auto got_cert = [&](const standin::identity& i) {
        return line("master", "populate_objects",
                    "got cert | [id len]: " + std::to_string(i.id.size()) +
                        " | [value len]: " + std::to_string(i.cert_der.size()) +
                        " | [issuer len]: " + std::to_string(i.issuer.size()) +
                        " | [serial len]: " + std::to_string(i.serial.size()) +
                        " | [subject len]: " + std::to_string(i.subject.size()) +
                        " | [modulus len]: " + std::to_string(i.modulus.size()) +
                        " | [exponent len]: " + std::to_string(i.exponent.size()));
    };
    EXPECT_THAT(
        module_lines(),
        ElementsAre(exp("C_FindObjectsInit", "call"), exp("C_FindObjectsInit", "session handle: 1"),
                    exp("C_FindObjectsInit",
                        "attributes: array len: 2\n1) type: 0 | len: 8 | val: 3\n"
                        "2) type: 258 | len: 20 | val: data"),
                    got_cert(keys[0]), got_cert(keys[1]), exp("C_FindObjectsInit", "result: 0")));

    // The array is pre-filled with 7, and only its first element is logged going in. The count
    // going in (9) is logged as well, then overwritten with 0.
    CK_OBJECT_HANDLE found[2] = {7, 7};
    CK_ULONG n = 9;
    ASSERT_EQ(f.C_FindObjects(h, found, 2, &n), CKR_OK);
    EXPECT_THAT(
        module_lines(),
        ElementsAre(exp("C_FindObjects", "call"), exp("C_FindObjects", "session handle: 1"),
                    exp("C_FindObjects", "object handle list: 7"),
                    exp("C_FindObjects", "max obj count: 2"), exp("C_FindObjects", "obj count: 9"),
                    exp("C_FindObjects", "[out] obj count: 0"), exp("C_FindObjects", "result: 0")));
}

TEST_F(p11_log_lines, attribute_read_shows_what_it_wrote)
{
    initialise_with_token();
    // The log shows the caller's byte going in (7) and the value the module wrote coming out (1).
    CK_BBOOL sign = 7;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_SIGN, &sign, 1}, {CKA_LABEL, nullptr, 5}, {CKA_KEY_TYPE, nullptr, 0}};
    // Object 2 is the private key. Asking for CKA_LABEL on it fails, which makes the whole call
    // return CKR_ATTRIBUTE_TYPE_INVALID (18), yet the other attributes are still filled in.
    ASSERT_EQ(f.C_GetAttributeValue(h, 2, tmpl, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    auto lines = module_lines();
    // Any object-population lines that this first read triggers are removed, so the check below
    // does not depend on whether population happened here or earlier.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) {
                                   return l.rfind("master (N) populate_objects", 0) == 0;
                               }),
                lines.end());
    // The label's length comes back as CK_UNAVAILABLE_INFORMATION, printed as 18446744073709551615
    // on a 64-bit build. The key type's null value receives only its length, 8.
    EXPECT_THAT(
        lines,
        ElementsAre(exp("C_GetAttributeValue", "call"),
                    exp("C_GetAttributeValue", "session handle: 1"),
                    exp("C_GetAttributeValue", "object handle: 2"),
                    exp("C_GetAttributeValue",
                        "attributes: array len: 3\n1) type: 264 | len: 1 | val: 7\n"
                        "2) type: 3 | len: 5 | val: null\n3) type: 256 | len: 0 | val: null"),
                    exp("C_GetAttributeValue",
                        "[out] attributes: array len: 3\n1) type: 264 | len: 1 | val: 1\n"
                        "2) type: 3 | len: 18446744073709551615 | val: null\n"
                        "3) type: 256 | len: 8 | val: null"),
                    exp("C_GetAttributeValue", "result: 18")));
}

// Every attribute of both kinds of object, asked into an exact-size heap
// buffer one byte short of its value and into a non-null buffer of 0 bytes:
// the read writes only the needed length, so the "[out] " line must not read
// the value by that length (the address sanitizer sees any byte past the
// buffer). It prints the pointer form instead.
TEST_F(p11_log_lines, attribute_reads_into_short_buffers_are_logged_without_their_value)
{
    initialise_with_token();
    constexpr CK_OBJECT_HANDLE certificate = 1, private_key = 2;
    // clang-format off
    const std::vector<std::pair<CK_OBJECT_HANDLE, CK_ATTRIBUTE_TYPE>> attributes = {
        {certificate, CKA_CLASS},         {certificate, CKA_TOKEN},
        {certificate, CKA_PRIVATE},       {certificate, CKA_LABEL},
        {certificate, CKA_VALUE},         {certificate, CKA_CERTIFICATE_TYPE},
        {certificate, CKA_ISSUER},        {certificate, CKA_SERIAL_NUMBER},
        {certificate, CKA_TRUSTED},       {certificate, CKA_CERTIFICATE_CATEGORY},
        {certificate, CKA_SUBJECT},       {certificate, CKA_ID},
        {private_key, CKA_CLASS},         {private_key, CKA_TOKEN},
        {private_key, CKA_PRIVATE},       {private_key, CKA_KEY_TYPE},
        {private_key, CKA_ID},            {private_key, CKA_SENSITIVE},
        {private_key, CKA_SIGN},          {private_key, CKA_MODULUS},
        {private_key, CKA_PUBLIC_EXPONENT}, {private_key, CKA_EXTRACTABLE}};
    // clang-format on
    for (const auto& [object, type] : attributes) {
        // A null value asks only for the length. The assertions require every listed attribute to
        // have a non-zero length.
        CK_ATTRIBUTE query{type, nullptr, 0};
        ASSERT_EQ(f.C_GetAttributeValue(h, object, &query, 1), CKR_OK);
        const CK_ULONG needed = query.ulValueLen;
        ASSERT_GT(needed, 0u);
        // Two buffer sizes are tried: one byte short and empty. When needed is 1, both sizes are 0
        // and the empty case runs twice.
        for (const CK_ULONG given : {needed - 1, CK_ULONG{0}}) {
            SCOPED_TRACE("object " + std::to_string(object) + ", type " + std::to_string(type) +
                         ", buffer of " + std::to_string(given));
            // new CK_BYTE[0] gives a non-null pointer, so the template's value is not null even
            // though the buffer holds nothing.
            std::unique_ptr<CK_BYTE[]> buffer(new CK_BYTE[given]);
            // The fill byte 0x5A is 90 in decimal, which is why a 1-byte buffer is logged going in
            // as "90".
            std::fill_n(buffer.get(), given, CK_BYTE{0x5A});
            CK_ATTRIBUTE a{type, buffer.get(), given};
            module_lines();
            // CKR_BUFFER_TOO_SMALL is 336. The required length is written back, and the value is
            // not.
            ASSERT_EQ(f.C_GetAttributeValue(h, object, &a, 1), CKR_BUFFER_TOO_SMALL);
            EXPECT_EQ(a.ulValueLen, needed);
            const std::string head = "array len: 1\n1) type: " + std::to_string(type) + " | len: ";
            // Before the call the caller's length holds: a 1-byte buffer shows its byte.
            const std::string before_value = given == 1 ? "90" : "data";
            EXPECT_THAT(
                module_lines(),
                ElementsAre(
                    exp("C_GetAttributeValue", "call"),
                    exp("C_GetAttributeValue", "session handle: 1"),
                    exp("C_GetAttributeValue", "object handle: " + std::to_string(object)),
                    exp("C_GetAttributeValue",
                        "attributes: " + head + std::to_string(given) + " | val: " + before_value),
                    exp("C_GetAttributeValue",
                        "[out] attributes: " + head + std::to_string(needed) + " | val: data"),
                    exp("C_GetAttributeValue", "result: 336")));
        }
    }

    // In one template, a value that fits is shown, those that do not are
    // not, and the lines keep their order.
    std::unique_ptr<CK_BYTE[]> class_buffer(new CK_BYTE[sizeof(CK_ULONG) - 1]);
    // A 1-byte buffer fits CKA_SIGN, so the "[out]" line shows the written value 1.
    std::unique_ptr<CK_BYTE[]> sign_buffer(new CK_BYTE[1]{0});
    // A zero-length buffer for CKA_ID leads to the length 20 and "data" coming out.
    std::unique_ptr<CK_BYTE[]> id_buffer(new CK_BYTE[0]);
    // Twice a CK_ULONG of room: the key type needs only 8 bytes, so its length is cut to 8 and the
    // written value 0 is shown.
    std::unique_ptr<CK_BYTE[]> type_buffer(new CK_BYTE[2 * sizeof(CK_ULONG)]);
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, class_buffer.get(), sizeof(CK_ULONG) - 1},
                           {CKA_SIGN, sign_buffer.get(), 1},
                           {CKA_ID, id_buffer.get(), 0},
                           {CKA_KEY_TYPE, type_buffer.get(), 2 * sizeof(CK_ULONG)}};
    module_lines();
    ASSERT_EQ(f.C_GetAttributeValue(h, private_key, tmpl, 4), CKR_BUFFER_TOO_SMALL);
    const auto lines = module_lines();
    // The six lines are call, session handle, object handle, attributes in, attributes out and
    // result, so index 4 is the "[out]" line.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], exp("C_GetAttributeValue", "[out] attributes: array len: 4\n"
                                                   "1) type: 0 | len: 8 | val: data\n"
                                                   "2) type: 264 | len: 1 | val: 1\n"
                                                   "3) type: 258 | len: 20 | val: data\n"
                                                   "4) type: 256 | len: 8 | val: 0"));
}

TEST_F(p11_log_lines, sign_init_and_sign)
{
    initialise_with_token();
    // In the expected line, CKM_SHA256 is 592 and CKG_MGF1_SHA256 is 2, and CKM_RSA_PKCS_PSS below
    // is 13.
    CK_RSA_PKCS_PSS_PARAMS params{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM pss{CKM_RSA_PKCS_PSS, &params, sizeof params};
    ASSERT_EQ(f.C_SignInit(h, &pss, 2), CKR_OK);
    auto lines = module_lines();
    // The first four lines are call, session handle, mechanism and key handle, so lines[2] and
    // lines[3] are the two being checked.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2],
              exp("C_SignInit", "mechanism: type: 13 | len: " + std::to_string(sizeof params) +
                                    "\nparam: [hash alg] = 592 | [mgf] = 2 | [salt len] = 32"));
    EXPECT_EQ(lines[3], exp("C_SignInit", "key handle: 2"));
    EXPECT_EQ(lines.back(), exp("C_SignInit", "result: 0"));
    // A second init while an operation is active is refused with CKR_OPERATION_ACTIVE. Its lines
    // are thrown away before the signature.
    ASSERT_EQ(f.C_SignInit(h, &pss, 2), CKR_OPERATION_ACTIVE);
    module_lines();

    const auto hash = p11test::digest("SHA256", "x");
    // The SHA-256 of "x" gives the 32 bytes logged as "data len: 32". Only the first byte of a
    // buffer is printed.
    std::vector<CK_BYTE> data(hash.begin(), hash.end());
    // 0xAB is 171, the first byte of the signature buffer going in.
    std::vector<CK_BYTE> sig(256, 0xAB);
    CK_ULONG len = sig.size();
    ASSERT_EQ(f.C_Sign(h, data.data(), data.size(), sig.data(), &len), CKR_OK);
    EXPECT_THAT(module_lines(),
                ElementsAre(exp("C_Sign", "call"), exp("C_Sign", "session handle: 1"),
                            exp("C_Sign", "data: " + std::to_string(data[0])),
                            exp("C_Sign", "data len: 32"), exp("C_Sign", "sig: 171"),
                            exp("C_Sign", "sig len: 256"), exp("C_Sign", "[out] sig len: 256"),
                            exp("C_Sign", "result: 0")));

    // The successful C_Sign ended the earlier operation, so a new init is accepted. A null
    // parameter is logged as "param: null".
    CK_MECHANISM plain{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f.C_SignInit(h, &plain, 2), CKR_OK);
    EXPECT_EQ(module_lines().at(2), exp("C_SignInit", "mechanism: type: 1 | len: 0\nparam: null"));
}

TEST_F(p11_log_lines, failures_of_the_server)
{
    initialise_with_token();
    // The server's error 4 makes the module return CKR_FUNCTION_CANCELED (80) and log the server's
    // message through what().
    server->answer_error(4, "the user said no");
    ASSERT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_FUNCTION_CANCELED);
    EXPECT_THAT(
        module_lines(),
        ElementsAre(exp("C_FindObjectsInit", "call"), exp("C_FindObjectsInit", "session handle: 1"),
                    exp("C_FindObjectsInit", "attributes: array len: 0\nnull"),
                    line("session", "find_objects_init", "exception | what(): the user said no"),
                    exp("C_FindObjectsInit", "result: 80")));

    // With the server stopped, the exception text is not fixed, so only its prefix is checked. The
    // module then finds the token gone, closes the sessions and returns CKR_SESSION_HANDLE_INVALID
    // (179).
    server.reset();
    ASSERT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
    auto lines = module_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_THAT(lines[3],
                testing::StartsWith("session (N) find_objects_init | exception | what(): "));
    EXPECT_EQ(lines[4],
              line("master", "do_in_session", "detected token absence | closing all sessions"));
    EXPECT_EQ(lines[5], exp("C_FindObjectsInit", "result: 179"));
}

TEST_F(p11_log_lines, arguments_the_caller_says_are_empty_are_not_read)
{
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    module_lines();
    // Zero-sized allocations: reading an element would be caught by the
    // address sanitizer.
    auto slots = std::make_unique<CK_SLOT_ID[]>(0);
    CK_ULONG count = 0;
    // With a count of 0, the non-null slot array is logged as "empty" and is never read.
    EXPECT_EQ(f.C_GetSlotList(CK_FALSE, slots.get(), &count), CKR_BUFFER_TOO_SMALL);
    auto bytes = std::make_unique<CK_BYTE[]>(0);
    CK_ULONG sig_len = 0;
    // Session 5 does not exist, yet the arguments are logged first. Zero lengths make both buffers
    // show as "empty".
    EXPECT_EQ(f.C_Sign(5, bytes.get(), 0, bytes.get(), &sig_len), CKR_SESSION_HANDLE_INVALID);
    auto handles = std::make_unique<CK_OBJECT_HANDLE[]>(0);
    CK_ULONG n = 0;
    EXPECT_EQ(f.C_FindObjects(5, handles.get(), 0, &n), CKR_SESSION_HANDLE_INVALID);
    const auto lines = module_lines();
    EXPECT_THAT(lines, testing::Contains(exp("C_GetSlotList", "slot list: empty")));
    EXPECT_THAT(lines, testing::Contains(exp("C_Sign", "data: empty")));
    EXPECT_THAT(lines, testing::Contains(exp("C_Sign", "sig: empty")));
    EXPECT_THAT(lines, testing::Contains(exp("C_FindObjects", "object handle list: empty")));
}

TEST_F(p11_log_lines, detach_destroys_the_module_state_after_its_line)
{
    initialise_with_token();
    // Unloading logs only the detach line. The module's state must be destroyed after that line
    // has been written.
    p11test::unload_module();
    EXPECT_THAT(module_lines(), ElementsAre(line("dllmain", "dll_process_detach", "call")));
    // Loaded again, the library starts afresh.
    CK_FUNCTION_LIST& again = p11test::module({.logging = true});
    EXPECT_THAT(module_lines(), ElementsAreArray(load_lines()));
    CK_INFO info;
    // The earlier initialisation did not survive the reload, so the reloaded module reports
    // CKR_CRYPTOKI_NOT_INITIALIZED.
    EXPECT_EQ(again.C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

} // namespace
