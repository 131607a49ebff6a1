// The handlers' shared parameter reading and checks, and the disk, partition and task
// control handlers through the real dispatch table (no socket, no disks listed).
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CommonException.h"
#include "LwsServer.h"
#include "VtJsonSerializer.h"
#include "VtMarvolinSpyImpl.h"
#include "VtRequest.h"
#include "core/velto_session.h"
#include "vtmvserver_dispatch.h"
#include "vtmvserver_handlers.h"

using velto::common::CommonException;
using velto::marvolin::VtJsonSerializer;
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtRequest;

namespace {

TEST(HandlerParameters, ListItemsAreUnsigned32BitWithTheirOwnRules) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case good[] = {
        {"5", 5},          {" 5", 5},       {"5 ", 5},          {"12abc", 12},
        {"+7", 7},         {"0", 0},        {"-1", 4294967295u}, {"-4294967295", 1},
        {"4294967295", 4294967295u},        {"\t9", 9},         {"007", 7},
    };
    for (const Case& c : good)
        EXPECT_EQ(toUInt32ListItem(c.text), c.value) << c.text;

    // No leading number, or wider than 32 bits: a standard exception, which the
    // dispatcher answers as "Unknown exception!".
    const char* invalid[] = {"x", "", " ", "-", "--1", "+-1", "a5", ".5"};
    for (const char* text : invalid)
        EXPECT_THROW(toUInt32ListItem(text), std::invalid_argument) << text;
    const char* wide[] = {"4294967296", "-4294967296", "99999999999999999999999"};
    for (const char* text : wide)
        EXPECT_THROW(toUInt32ListItem(text), std::out_of_range) << text;
}

TEST(HandlerParameters, ListsDropEmptyPiecesAndKeepOrder) {
    EXPECT_EQ(splitNumberList("3,,5,"), (std::vector<std::string>{"3", "5"}));
    EXPECT_TRUE(splitNumberList("").empty());
    EXPECT_TRUE(splitNumberList(",,,").empty());
    EXPECT_EQ(toUInt32List(splitNumberList("9,2,9")), (std::vector<uint32_t>{9, 2, 9}));
    EXPECT_EQ(toUInt32Set(splitNumberList("9,2,9")), (std::set<uint32_t>{2, 9}));
    EXPECT_EQ(toUInt32List(splitNumberList(" 5,-1")), (std::vector<uint32_t>{5, 4294967295u}));
    EXPECT_THROW(toUInt32List(splitNumberList("1,x,3")), std::invalid_argument);
}

TEST(HandlerParameters, IntegersAreNarrowedToTheirLow32Bits) {
    struct Case {
        const char* text;
        uint32_t asUnsigned;
        int32_t asSigned;
    };
    const Case cases[] = {
        {"515", 515, 515},
        {"-1", 4294967295u, -1},
        {"4294967296", 0, 0},
        {"4294967297", 1, 1},
        {"2147483648", 2147483648u, -2147483647 - 1},
        {"12abc", 12, 12},
    };
    for (const Case& c : cases) {
        VtRequest request;
        request.addParameter("partitionNo", c.text);
        EXPECT_EQ(getUInt32ValueFromVtRequest(request, "partitionNo", true, 0), c.asUnsigned)
            << c.text;
        EXPECT_EQ(getInt32ValueFromVtRequest(request, "partitionNo", true, 0), c.asSigned)
            << c.text;
    }
    VtRequest empty;
    EXPECT_EQ(getUInt32ValueFromVtRequest(empty, "from", false, 0), 0u);
    try {
        getUInt32ValueFromVtRequest(empty, "partitionNo", true, 0);
        ADD_FAILURE() << "a missing parameter was accepted";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), 1);
        EXPECT_EQ(e.getMessage(), "Missing parameter[partitionNo]!");
    }
    VtRequest letters;
    letters.addParameter("diskNo", "abc");
    EXPECT_THROW(getUInt32ValueFromVtRequest(letters, "diskNo", true, 0), std::invalid_argument);
}

TEST(HandlerParameters, TargetDirectoryMustBeAnExistingDirectory) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vtmv-handlers-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "a-file").string();
    std::ofstream(file) << "x";
    EXPECT_NO_THROW(checkTargetDirectory(dir.string(), "doX"));
    for (const std::string& bad : {std::string(""), file, (dir / "missing").string()}) {
        try {
            checkTargetDirectory(bad, "doUndeleteNtfsScannedPaths");
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const CommonException& e) {
            EXPECT_EQ(e.getCode(), 1);
            EXPECT_EQ(e.getMessage(), "The targetDir '" + bad + "' NOT exists!");
            EXPECT_EQ(e.getFilename(), "main/vtmvserver");
            EXPECT_EQ(e.getFunctionName(), "doUndeleteNtfsScannedPaths");
        }
    }
    std::filesystem::remove_all(dir);
}

// The request's UTF-8 text is checked, and handed on, in code page 936 (GB18030); the
// error names the folder as the client sent it.
TEST(HandlerParameters, TargetDirectoryIsTakenInTheAnsiCodePage) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vtmv-handlers-wide-" + std::to_string(getpid()));
    struct Case {
        const char* utf8;
        const char* ansi;
    };
    const Case cases[] = {
        {"t\xC3\xBC", "t\xA8\xB9"},                                  // tü
        {"t\xE4\xB8\xAD\xE6\x96\x87", "t\xD6\xD0\xCE\xC4"},          // t中文
        {"\xD0\x9A\xD0\xB8", "\xA7\xAC\xA7\xDA"},                    // Ки
        {"\xF0\x9F\x93\xB7 photos", "\x94\x39\xE2\x31 photos"},      // 📷 photos
        {"\xE9\x99\x86\xE8\xB7\xAF", "\xC2\xBD\xC2\xB7"},            // 陆路, also valid UTF-8
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(dir / c.utf8);
        const std::string base = dir.string() + "/";
        EXPECT_EQ(checkTargetDirectory(base + c.utf8, "doX"), base + c.ansi) << c.utf8;
    }
    // "t眉" is what the bytes of "tü" spell in code page 936: it exists, "tü" does not.
    std::filesystem::create_directories(dir / "t\xE7\x9C\x89");
    std::filesystem::remove(dir / "t\xC3\xBC");
    const std::string cutByNul = dir.string() + std::string("\0x", 2);
    for (const std::string& bad : {dir.string() + "/t\xC3\xBC", cutByNul}) {
        try {
            checkTargetDirectory(bad, "doRecoveryQuarneloChoosedPaths");
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const CommonException& e) {
            EXPECT_EQ(e.getMessage(), "The targetDir '" + bad + "' NOT exists!");
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(HandlerParameters, PathNumberLimit) {
    EXPECT_NO_THROW(checkPathNumLimit(1048576, "doUndeleteNtfsScannedPaths"));
    try {
        checkPathNumLimit(1048577, "doUndeleteNtfsScannedPaths");
        ADD_FAILURE() << "1048577 numbers accepted";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), 1);
        EXPECT_EQ(e.getMessage(), "The pathNum '1048577' exceeds [1048576]!");
    }
}

class HandlerDispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (gVtJsonSerializer == nullptr)
            gVtJsonSerializer = new VtJsonSerializer();
        gVtMarvolin = VtMarvolinSpyImpl::getInstance();
    }
    void SetUp() override { gVtMarvolin->reset(); }
    void TearDown() override { gVtMarvolin->reset(); }

    // Sends one request text through the real table and returns the parsed answer.
    Json::Value ask(const std::string& text) {
        static const VtServiceMap services = makeServices();
        velto::ws::LwsRequestMessage buffer(4194304);
        auto response = dispatchMessage(services, buffer, text.data(),
                                        static_cast<unsigned>(text.size()), true, true);
        EXPECT_NE(response, nullptr);
        const std::string answer(static_cast<const char*>(response->data()), response->length());
        Json::Value root;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(answer, root)) << answer;
        lastText = answer;
        return root;
    }

    std::string lastText;
};

TEST_F(HandlerDispatch, ErrorsOfTheDiskAndPartitionHandlers) {
    struct Case {
        const char* request;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {R"({"instruction":"list_partitions","requestId":"r1","diskNo":"0"})", "-1",
         "The disks have not list!"},
        {R"({"instruction":"list_partitions","requestId":"r1"})", "1",
         "Missing parameter[diskNo]!"},
        {R"({"instruction":"list_partitions","requestId":"r1","diskNo":"x"})", "-1",
         "Unknown exception!"},
        {R"({"instruction":"get_operations_to_partition","requestId":"r1","partitionNo":"515"})",
         "-1", "The disks have not listed"},
        {R"({"instruction":"get_operations_to_partition","requestId":"r1"})", "1",
         "Missing parameter[partitionNo]!"},
        {R"({"instruction":"get_operations_to_partition","requestId":"r1","partitionNo":""})",
         "-1", "Unknown exception!"},
    };
    for (const Case& c : cases) {
        const Json::Value answer = ask(c.request);
        EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
        EXPECT_EQ(answer["requestId"].asString(), "r1") << lastText;
        EXPECT_EQ(answer["data"]["code"].asString(), c.code) << lastText;
        EXPECT_EQ(answer["data"]["message"].asString(), c.message) << lastText;
    }
}

TEST_F(HandlerDispatch, TerminateSetsTheStopRequestAndResetClearsIt) {
    Json::Value answer = ask(R"({"instruction":"terminate_currentTask","requestId":"t"})");
    EXPECT_EQ(lastText, R"({"instruction":"terminate_currentTask","requestId":"t"})");
    EXPECT_TRUE(check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP));
    answer = ask(R"({"instruction":"reset"})");
    EXPECT_EQ(lastText, R"({"instruction":"reset"})");
    EXPECT_FALSE(check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP));
}

TEST_F(HandlerDispatch, ResetIsRefusedWhileATaskRunsAndStopIsStillAnswered) {
    std::atomic<bool> reached{false};
    VtMarvolinSpyImpl::startTask(VtMarvolinSpyImpl::TASK_NTFS_SCAN_PARTITION, "testTask", true,
                                 [&]() {
                                     reached = true;
                                     while (!check_velto_session_flags(global_vaz_velto_session,
                                                                       VELTO_SESSION_FLAG_STOP))
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     VtMarvolinSpyImpl::finishTask();
                                 });
    while (!reached)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Json::Value answer = ask(R"({"instruction":"reset","requestId":"busy"})");
    EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
    EXPECT_EQ(answer["data"]["code"].asString(), "-1") << lastText;
    EXPECT_EQ(answer["data"]["functionName"].asString(), "reset") << lastText;
    answer = ask(R"({"instruction":"list_disks","requestId":"busy"})");
    EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
    EXPECT_EQ(answer["data"]["functionName"].asString(), "listDisks") << lastText;

    answer = ask(R"({"instruction":"terminate_currentTask"})");
    EXPECT_FALSE(answer.isMember("dataType")) << lastText;
    while (velto_session_get_completed(global_vaz_velto_session) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gVtMarvolin->joinNtfsScanPartitionThread();
}

TEST(HandlerProgress, ProgressObjectForm) {
    if (gVtJsonSerializer == nullptr)
        gVtJsonSerializer = new VtJsonSerializer();
    EXPECT_EQ(makeProgressData(0.5, 3, true, "scannedPathNum"),
              R"({"completed":"1","progress":"0.500000","scannedPathNum":"3"})");
    EXPECT_EQ(makeProgressData(0.0, 0, false, "collectedPathsNum"),
              R"({"collectedPathsNum":"0","completed":"0","progress":"0.000000"})");
}

} // namespace
