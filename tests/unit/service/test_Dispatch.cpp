// The dispatcher and the response envelope, called directly without a socket.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CommonException.h"
#include "LwsServer.h"
#include "VtJsonSerializer.h"
#include "VtRequest.h"
#include "vtmvserver_dispatch.h"

using velto::common::CommonException;
using velto::marvolin::VtJsonSerializer;
using velto::marvolin::VtRequest;
using velto::ws::LwsRequestMessage;
using velto::ws::LwsResponse;

namespace {

// Each test gets a fresh table of small handlers and drives dispatchMessage with it, so the
// dispatcher runs without a real facade or a connection. The handlers cover a fixed answer, a
// number field, a text field and three kinds of exception. Tests go through whole for a request in
// one piece, or through piece when they need to control how a message is split.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        serializer = new VtJsonSerializer();
        // Handlers and the dispatcher reach the serializer through this global, so it has to be
        // set before the first message is dispatched.
        gVtJsonSerializer = serializer;
        services["list_disks"] = [](const VtRequest& r) {
            return makeResponse(r.getInstruction(), r.getRequestId(), "", "[]");
        };
        // The number is parsed to 64 bits and written back as text, so the answer shows the parsed
        // value and not the request's spelling: 42 without quotes comes back as "42", and a
        // leading blank disappears. With true as the third argument a missing n is refused, and
        // the 0 after it is not used.
        services["echo_number"] = [](const VtRequest& r) {
            const int64_t n = getInt64ValueFromVtRequest(r, "n", true, 0);
            return makeResponse(r.getInstruction(), r.getRequestId(), "",
                                gVtJsonSerializer->serialize("n", std::to_string(n)));
        };
        services["echo_text"] = [](const VtRequest& r) {
            return makeResponse(r.getInstruction(), r.getRequestId(), "",
                                gVtJsonSerializer->serialize(
                                    "t", getStringValueFromVtRequest(r, "t", true, "")));
        };
        // The return type is spelled out because a body that only throws would be deduced as void,
        // which does not match the string the other handlers return. The place and the 77 given
        // here must reappear in the answer.
        services["fails"] = [](const VtRequest&) -> std::string {
            throw CommonException(-1, "The disks have not listed", "src/VtMarvolinSpyImpl",
                                  "getDisk", 77);
        };
        services["throws_std"] = [](const VtRequest&) -> std::string {
            throw std::runtime_error("something");
        };
        // An int has no common base with std::exception, so a dispatcher that caught only
        // std::exception would let this one escape.
        services["throws_int"] = [](const VtRequest&) -> std::string { throw 5; };
    }
    void TearDown() override {
        // The global is cleared before the object is deleted, so it never points at a freed
        // serializer between tests.
        gVtJsonSerializer = nullptr;
        delete serializer;
    }

    // One piece through the test table; "" when no response.
    std::string piece(LwsRequestMessage& buffer, const std::string& data, bool first, bool final) {
        // The caller owns the buffer and passes the same one for all pieces of a message, since
        // the partly joined text lives there between calls. The first and final flags mark where
        // the message begins and ends.
        const std::shared_ptr<LwsResponse> response =
            dispatchMessage(services, buffer, data.data(), (unsigned)data.size(), first, final);
        // No response is the normal result for a piece that leaves the message unfinished or
        // belongs to a discarded one. It is turned into "" so that tests can compare strings
        // throughout.
        if (!response) {
            return "";
        }
        EXPECT_FALSE(response->isBinary());
        // The length is passed explicitly, so the text need not end in a zero byte.
        return std::string(static_cast<const char*>(response->data()), response->length());
    }

    // First and final are both set, so the message is complete in a single call and the new buffer
    // carries nothing over from another request.
    std::string whole(const std::string& text) {
        LwsRequestMessage buffer(64);
        return piece(buffer, text, true, true);
    }

    VtJsonSerializer* serializer = nullptr;
    VtServiceMap services;
};

// The data argument is finished JSON and goes in unquoted. The outer form comes from makeResponse
// itself, so comparisons against this check the error's content and routing, while
// MakeResponseTest checks the envelope literally.
std::string errorEnvelope(const std::string& instruction, const std::string& requestId,
                          const std::string& data) {
    return makeResponse(instruction, requestId, "error", data);
}

} // namespace

TEST(MakeResponseTest, Envelope) {
    EXPECT_EQ(makeResponse("list_disks", "r1", "", "[]"),
              R"({"instruction":"list_disks","requestId":"r1","data":[]})");
    // The instruction is written even when empty; requestId, dataType and data are left out when
    // empty.
    EXPECT_EQ(makeResponse("", "", "", ""), R"({"instruction":""})");
    EXPECT_EQ(makeResponse("x", "", "error", R"({"code":"1","message":"m"})"),
              R"({"instruction":"x","dataType":"error","data":{"code":"1","message":"m"}})");
    EXPECT_EQ(makeResponse("a\"b\\c", std::string("\x01\n\t\x1f", 4), "", ""),
              R"({"instruction":"a\"b\\c","requestId":"\u0001\n\t\u001F"})");
    // UTF-8 bytes, the slash and 0x7F pass through unchanged. An ordinary literal is needed for
    // the expected text because a raw string would not interpret the \x escapes.
    EXPECT_EQ(makeResponse("i", "\xE4\xB8\xAD/\x7f", "", ""),
              "{\"instruction\":\"i\",\"requestId\":\"\xE4\xB8\xAD/\x7f\"}");
    // Whatever goes in, the envelope is valid JSON.
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(makeResponse("\"\\", "\b\f\r", "error", "null"), value));
    EXPECT_EQ(value["requestId"].asString(), "\b\f\r");
}

// Answers are compared as whole strings, which also fixes the order of the members and their
// absence when empty. A numeric requestId such as 7 returns as the text "7", and instruction names
// are case-sensitive. Faults in the request carry code 1 and a message only, while the handler's
// CommonException keeps its own code -1 together with its file, function and line.
TEST_F(DispatchTest, AnswersInTheEnvelope) {
    struct Case {
        std::string request;
        std::string response;
    };
    const Case cases[] = {
        {R"({"instruction":"list_disks","requestId":"r1"})",
         R"({"instruction":"list_disks","requestId":"r1","data":[]})"},
        {R"({"instruction":"list_disks"})", R"({"instruction":"list_disks","data":[]})"},
        {R"({"requestId":7})",
         errorEnvelope("", "7", R"({"code":"1","message":"No 'instruction' in request!"})")},
        {R"({"instruction":"","requestId":"e"})",
         errorEnvelope("", "e", R"({"code":"1","message":"No 'instruction' in request!"})")},
        {R"({"instruction":"List_Disks","requestId":"q\"x"})",
         errorEnvelope("List_Disks", "q\"x",
                       R"({"code":"1","message":"Unknown instruction[List_Disks]!"})")},
        {R"({"instruction":"echo_number","requestId":"3","n":"12"})",
         R"({"instruction":"echo_number","requestId":"3","data":{"n":"12"}})"},
        // A field that is no decimal integer is refused by name, the instruction kept.
        {R"({"instruction":"echo_number","requestId":"3","n":"12abc"})",
         errorEnvelope("echo_number", "3",
                       R"({"code":"1","message":"The parameter[n] of 'echo_number' must be a )"
                       R"(decimal integer from -9223372036854775808 to 9223372036854775807, )"
                       R"(not '12abc'!"})")},
        {R"({"n":"99999999999999999999","instruction":"echo_number"})",
         errorEnvelope("echo_number", "",
                       R"({"code":"1","message":"The parameter[n] of 'echo_number' must be a )"
                       R"(decimal integer from -9223372036854775808 to 9223372036854775807, )"
                       R"(not '99999999999999999999'!"})")},
        {R"({"instruction":"echo_text","t":[1]})",
         errorEnvelope("echo_text", "",
                       R"({"code":"1","message":"The parameter[t] of 'echo_text' must be )"
                       R"(text, not an array!"})")},
        // A member of another form that no handler reads does no harm.
        {R"({"instruction":"echo_text","t":"a","z":[1]})",
         R"({"instruction":"echo_text","data":{"t":"a"}})"},
        {R"({"instruction":"echo_number","n":" -9223372036854775808"})",
         R"({"instruction":"echo_number","data":{"n":"-9223372036854775808"}})"},
        {R"({"instruction":"echo_number","n":42})",
         R"({"instruction":"echo_number","data":{"n":"42"}})"},
        {R"({"instruction":"echo_number","requestId":"4"})",
         errorEnvelope("echo_number", "4", R"({"code":"1","message":"Missing parameter[n]!"})")},
        {R"({"instruction":"echo_text"})",
         errorEnvelope("echo_text", "", R"({"code":"1","message":"Missing parameter[t]!"})")},
        {R"({"instruction":"echo_text","t":""})",
         R"({"instruction":"echo_text","data":{"t":""}})"},
        {R"({"instruction":"fails","requestId":"5"})",
         errorEnvelope("fails", "5",
                       R"({"code":"-1","fileName":"src/VtMarvolinSpyImpl","functionName":"getDisk",)"
                       R"("lineNo":77,"message":"The disks have not listed"})")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whole(c.request), c.response) << c.request;
    }
}

// The answers are parsed and checked field by field, so the test does not depend on any line
// number inside the dispatcher.
TEST_F(DispatchTest, UnknownExceptions) {
    // Each ends in the same -1 answer from the dispatcher itself.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"instruction":"throws_std","requestId":"6"})", "throws_std"},
        {R"({"instruction":"throws_int"})", "throws_int"},
    };
    for (const auto& [request, instruction] : cases) {
        const std::string response = whole(request);
        Json::Value value;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(response, value)) << response;
        EXPECT_EQ(value["instruction"].asString(), instruction) << request;
        EXPECT_EQ(value["dataType"].asString(), "error");
        EXPECT_EQ(value["data"]["code"].asString(), "-1");
        EXPECT_EQ(value["data"]["message"].asString(), "Unknown exception!");
        EXPECT_EQ(value["data"]["fileName"].asString(), "main/vtmvserver");
        EXPECT_EQ(value["data"]["functionName"].asString(), "messageHandler");
    }
    // The requestId must survive an unexpected exception too, or the client could not match the
    // failure to its request.
    EXPECT_NE(whole(R"({"instruction":"throws_std","requestId":"6"})")
                  .find(R"("requestId":"6")"),
              std::string::npos);
}

TEST_F(DispatchTest, UnreadableTextHasNoInstruction) {
    // The third text is valid JSON but an array, and it is refused like the broken ones.
    for (const std::string text : {"", "{\"instruction\":", "[\"list_disks\"]", "not json"}) {
        const std::string response = whole(text);
        Json::Value value;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(response, value)) << response;
        EXPECT_EQ(value["instruction"].asString(), "");
        EXPECT_FALSE(value.isMember("requestId"));
        // Text that cannot be read as a request gives -1 from the serializer, unlike a readable
        // object without an instruction, which gives code 1.
        EXPECT_EQ(value["data"]["code"].asString(), "-1") << text;
        EXPECT_EQ(value["data"]["fileName"].asString(), "src/VtJsonSerializer");
    }
}

// Two buffers stand for two connections whose pieces arrive interleaved. If any joining state were
// shared between them, the halves of the two requests would mix.
TEST_F(DispatchTest, PiecesAreJoinedPerConnection) {
    LwsRequestMessage a(4194304);
    LwsRequestMessage b(4194304);
    EXPECT_EQ(piece(a, R"({"instruction":"ech)", true, false), "");
    EXPECT_EQ(piece(b, R"({"instruction":)", true, false), "");
    EXPECT_EQ(piece(a, R"(o_text","t":"from )", false, false), "");
    EXPECT_EQ(piece(b, R"("list_disks","requestId":"b"})", false, true),
              R"({"instruction":"list_disks","requestId":"b","data":[]})");
    // The JSON is already complete after this piece, yet nothing is answered: only the final flag
    // ends a message, not the content.
    EXPECT_EQ(piece(a, R"(a"})", false, false), "");
    // With deflate the final mark may come on an empty piece.
    EXPECT_EQ(piece(a, "", false, true),
              R"({"instruction":"echo_text","data":{"t":"from a"}})");

    // A message in one piece is read straight from the piece: the buffer keeps
    // whatever it held.
    const unsigned held = a.length();
    EXPECT_EQ(piece(a, R"({"instruction":"list_disks"})", true, true),
              R"({"instruction":"list_disks","data":[]})");
    EXPECT_EQ(a.length(), held);
}

// The message of an overflow answer, after checking the rest of its form.
std::string overflowMessage(const std::string& response) {
    Json::Value value;
    Json::Reader reader;
    // ASSERT macros need a void function, so a failed parse is recorded with ADD_FAILURE and "" is
    // returned, which then fails the caller's comparison as well.
    if (!reader.parse(response, value)) {
        ADD_FAILURE() << "not JSON: " << response;
        return "";
    }
    // The request was never joined, so its instruction and requestId are unknown and the answer
    // cannot name them.
    EXPECT_EQ(value["instruction"].asString(), "");
    EXPECT_FALSE(value.isMember("requestId"));
    EXPECT_EQ(value["dataType"].asString(), "error");
    EXPECT_EQ(value["data"]["code"].asString(), "-1");
    EXPECT_EQ(value["data"]["fileName"].asString(), "src/LwsServer");
    EXPECT_EQ(value["data"]["functionName"].asString(), "append");
    return value["data"]["message"].asString();
}

TEST_F(DispatchTest, RequestFillingTheBufferExactly) {
    LwsRequestMessage buffer(4194304);
    const std::string head = R"({"instruction":"echo_text","t":")";
    const std::string tail = R"("})";
    // The head takes 32 bytes and the tail 2, so 4194270 filler bytes bring the message to exactly
    // 4194304. The capacity is therefore inclusive.
    const std::string filler(4194304 - head.size() - tail.size(), 'x');
    EXPECT_EQ(piece(buffer, head, true, false), "");
    EXPECT_EQ(piece(buffer, filler, false, false), "");
    EXPECT_EQ(piece(buffer, tail, false, true),
              R"({"instruction":"echo_text","data":{"t":")" + filler + R"("}})");

    // One byte more: the piece that crosses the limit is answered.
    EXPECT_EQ(piece(buffer, head, true, false), "");
    // 32 + 4194270 + 3 is 4194305, one over the capacity. The answer comes at once, without
    // waiting for the final piece, and the tail below then gets none.
    EXPECT_EQ(overflowMessage(piece(buffer, filler + "xxx", false, false)),
              "Request Message [>=4194305]  overflow!");
    EXPECT_EQ(piece(buffer, tail, false, true), "");
}

TEST_F(DispatchTest, OverflowIsAnsweredOnceAndTheRestDiscarded) {
    LwsRequestMessage buffer(32);
    const std::string start = R"({"instruction":"echo_text",)";  // 27 bytes
    // A later piece that would fit again, then the final piece: both discarded,
    // so the request with a hole in it never runs.
    EXPECT_EQ(piece(buffer, start, true, false), "");
    // 27 bytes are held and this piece has 9, so the message reports 36, the size that would have
    // been needed.
    EXPECT_EQ(overflowMessage(piece(buffer, R"("t":"lost)", false, false)),
              "Request Message [>=36]  overflow!");
    // One byte would fit after the 27 held, so only the memory of the earlier overflow keeps it
    // out.
    EXPECT_EQ(piece(buffer, R"(")", false, false), "");
    EXPECT_EQ(piece(buffer, "}", false, true), "");
    // The next message is joined afresh.
    EXPECT_EQ(piece(buffer, R"({"instruction")", true, false), "");
    EXPECT_EQ(piece(buffer, R"(:"list_disks"})", false, true),
              R"({"instruction":"list_disks","data":[]})");

    // An overflowing first piece, and an overflowing final piece.
    EXPECT_EQ(overflowMessage(piece(buffer, std::string(33, ' '), true, false)),
              "Request Message [>=33]  overflow!");
    // This piece is a complete request of 28 bytes and would fit, but it belongs to the message
    // that already overflowed and so must not run.
    EXPECT_EQ(piece(buffer, R"({"instruction":"list_disks"})", false, true), "");
    EXPECT_EQ(piece(buffer, start, true, false), "");
    // Here 27 + 9 passes the limit on the last piece, so there is no rest to discard and the
    // following message must be served normally.
    EXPECT_EQ(overflowMessage(piece(buffer, R"("t":"xy"})", false, true)),
              "Request Message [>=36]  overflow!");
    EXPECT_EQ(piece(buffer, R"({"instruction")", true, false), "");
    EXPECT_EQ(piece(buffer, R"(:"list_disks"})", false, true),
              R"({"instruction":"list_disks","data":[]})");
}

TEST_F(DispatchTest, InstructionsNeverServedAreUnknown) {
    // Through the program's own table.
    const std::string notServed[] = {
        VtRequest::INSTRUCTION_GET_FAT_COLLECTED_PATH_DB,
        VtRequest::INSTRUCTION_START_SUIT_SEARCH_DISK_THREAD,
        VtRequest::INSTRUCTION_START_SUIT_SEARCH_PARTITION_THREAD,
        VtRequest::INSTRUCTION_GET_SUIT_SEARCH_PROGRESS,
        VtRequest::INSTRUCTION_JOIN_SUIT_SEARCH_THREAD,
        VtRequest::INSTRUCTION_LIST_SUIT_QUARNELO_SEARCHED_PATHS,
        VtRequest::INSTRUCTION_LIST_SUIT_NTFS_SCANNED_PATHS,
        VtRequest::INSTRUCTION_START_SUIT_QUARNELO_RECOVERY_PATHS_THREAD,
        VtRequest::INSTRUCTION_JOIN_SUIT_QUARNELO_RECOVERY_PATHS_THREAD,
        VtRequest::INSTRUCTION_START_SUIT_NTFS_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_JOIN_SUIT_NTFS_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_READ_SUIT_NTFS_FILE_CONTENTS,
        VtRequest::INSTRUCTION_READ_SUIT_QUARNELO_FILE_CONTENTS,
        VtRequest::INSTRUCTION_LIST_SUIT_FAT_PATHS,
        VtRequest::INSTRUCTION_CLOSE_SUIT_FAT_COLLECTED_PATH_DB,
        VtRequest::INSTRUCTION_CHANGE_SUIT_FAT_CURRENT_DIRECTORY,
        VtRequest::INSTRUCTION_READ_FILE_CONTENTS_IN_SUIT_FAT_CURRENT_DIRECTORY,
        VtRequest::INSTRUCTION_START_SUIT_FAT_UNDELETE_PATHS_THREAD,
        VtRequest::INSTRUCTION_JOIN_SUIT_FAT_UNDELETE_PATHS_THREAD,
    };
    for (const std::string& name : notServed) {
        // Every text below is longer than 16 bytes, since the part before the name alone takes 16.
        // The requests still get through because a message in one piece is not limited by the
        // buffer's capacity.
        LwsRequestMessage buffer(16);
        const std::string text = R"({"instruction":")" + name + R"(","requestId":"u"})";
        const auto response = messageHandler(buffer, text.data(), (unsigned)text.size(), true, true);
        // Stops the test before a null response would be dereferenced below.
        ASSERT_TRUE(response);
        EXPECT_EQ(std::string(static_cast<const char*>(response->data()), response->length()),
                  errorEnvelope(name, "u",
                                R"({"code":"1","message":"Unknown instruction[)" + name + R"(]!"})"));
    }
}

TEST(LwsRequestMessageTest, FixedCapacity) {
    LwsRequestMessage buffer(8);
    EXPECT_TRUE(buffer.empty());
    buffer.append("abcd", 4);
    buffer.append("efgh", 4);  // exactly full
    EXPECT_EQ(std::string(buffer.message(), buffer.length()), "abcdefgh");
    try {
        // 8 bytes held plus 1 makes the 9 in the message. FAIL is reached only if append does not
        // throw.
        buffer.append("i", 1);
        FAIL() << "no overflow";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getMessage(), "Request Message [>=9]  overflow!");
        EXPECT_EQ(e.getFilename(), "src/LwsServer");
        EXPECT_EQ(e.getFunctionName(), "append");
    }
    // A refused append leaves the length as it was, so the bytes already held are not counted any
    // differently after the exception.
    EXPECT_EQ(buffer.length(), 8u);
    buffer.reset();
    EXPECT_TRUE(buffer.empty());
    // Appending nothing is allowed and leaves the buffer empty, as happens when a piece carries no
    // bytes.
    buffer.append("", 0);
    EXPECT_TRUE(buffer.empty());
}
