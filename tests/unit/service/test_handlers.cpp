// The handlers' shared parameter reading and checks, and the disk, partition and task
// control handlers through the real dispatch table (no socket, no disks listed).
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CommonException.h"
#include "StringFacility.h"
#include "LwsServer.h"
#include "VtJsonSerializer.h"
#include "VtMarvolinSpyImpl.h"
#include "VtRequest.h"
#include "core/velto_session.h"
#include "vtmvserver_dispatch.h"
#include "vtmvserver_handlers.h"

using velto::common::CommonException;
using velto::common::StringFacility;
using velto::marvolin::VtJsonSerializer;
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtRequest;

namespace {

// The message of the CommonException call raises, or "" when it raises none.
std::string messageOfCall(const std::function<void()>& call) {
    // An empty result doubles as the sign of success: the field comparison below tests it with
    // empty(). An exception of another type is not caught here and fails the calling test.
    try {
        call();
    } catch (const CommonException& e) {
        return e.getMessage();
    }
    return "";
}

// What an integer parameter takes: decimal digits, a sign and blanks around them, as text
// or as a JSON number. Every other form, and a value out of the field's range, is refused
// with an error that names the instruction and the parameter.
TEST(HandlerParameters, IntegersAreDecimalAndInRange) {
    using Form = VtRequest::ParameterForm;
    // One row drives both the unsigned and the signed read of the same parameter. The two flags
    // are independent, since a value may fit one range, both or neither.
    struct Case {
        const char* text;
        Form form;
        bool asUnsigned;  // taken by an unsigned 32-bit field
        bool asSigned;    // taken by a signed 32-bit field
        // Sixty-four bits hold both ranges, from -2147483648 to 4294967295. It is compared only
        // where a flag is true, so the refused rows carry an unused 0.
        int64_t value;
    };
    const Form TEXT = VtRequest::FORM_TEXT, NUMBER = VtRequest::FORM_NUMBER,
               OTHER = VtRequest::FORM_OTHER;
    // The rows sit on the edges of the ranges: 2147483647 fits both fields, 4294967295 only the
    // unsigned one, -1 only the signed one, and 4294967296 neither. A number written 12.0 is
    // refused although its value is whole. For FORM_OTHER the text is not the value but a
    // description of it, which the error repeats.
    const Case cases[] = {
        {"515", TEXT, true, true, 515},
        {"0", NUMBER, true, true, 0},
        {"007", TEXT, true, true, 7},
        {" 5", TEXT, true, true, 5},
        {"5 ", TEXT, true, true, 5},
        {"\t9", TEXT, true, true, 9},
        {"+7", TEXT, true, true, 7},
        {"4294967295", TEXT, true, false, 4294967295},
        {"2147483647", NUMBER, true, true, 2147483647},
        {"-1", TEXT, false, true, -1},
        {"-1", NUMBER, false, true, -1},
        {"-2147483648", TEXT, false, true, -2147483648LL},
        {"4294967296", TEXT, false, false, 0},
        {"-2147483649", TEXT, false, false, 0},
        {"99999999999999999999", TEXT, false, false, 0},
        {"18446744073709551616", NUMBER, false, false, 0},
        {"1.5", TEXT, false, false, 0},
        {"1.5", NUMBER, false, false, 0},
        {"12.0", NUMBER, false, false, 0},
        {"1e3", TEXT, false, false, 0},
        {"0x0", TEXT, false, false, 0},
        {"12abc", TEXT, false, false, 0},
        {"abc", TEXT, false, false, 0},
        {"", TEXT, false, false, 0},
        {" ", TEXT, false, false, 0},
        {"-", TEXT, false, false, 0},
        {"--1", TEXT, false, false, 0},
        {"5 5", TEXT, false, false, 0},
        {"null", OTHER, false, false, 0},
        {"true", OTHER, false, false, 0},
        {"an array", OTHER, false, false, 0},
        {"an object", OTHER, false, false, 0},
    };
    // Runs a read that has to fail and compares the whole message, so the wording, the range and
    // the shown value are all fixed. Code 1 is the one expected for a bad parameter; the dispatch
    // tests below see -1 when the facade has no disks listed.
    const auto expectRefused = [](const std::function<void()>& read, const std::string& shown,
                                  const std::string& range, const std::string& what) {
        try {
            read();
            ADD_FAILURE() << what << " was taken";
        } catch (const CommonException& e) {
            EXPECT_EQ(e.getCode(), 1) << what;
            EXPECT_EQ(e.getMessage(), "The parameter[partitionNo] of 'init_fat_undeletion' "
                                      "must be a decimal integer from " +
                                          range + ", not " + shown + "!")
                << what;
        }
    };
    for (const Case& c : cases) {
        VtRequest request;
        request.setInstruction("init_fat_undeletion");
        request.addParameter("partitionNo", c.text, c.form);
        // The form is part of the label because the same text occurs in two forms: "-1" and "1.5"
        // each appear as text and as a number.
        const std::string what = std::string("'") + c.text + "' of form " + std::to_string(c.form);
        // A value that was sent is quoted in the error, as in 'abc', while the description of
        // another form stands bare, as in: not an array.
        const std::string shown = c.form == OTHER ? c.text : std::string("'") + c.text + "'";
        // Both lambdas hold the request by reference and run within the same pass of the loop,
        // while it is still alive. The argument true makes the parameter required.
        const auto asUnsigned = [&]() { return getUInt32ValueFromVtRequest(request, "partitionNo", true, 0); };
        const auto asSigned = [&]() { return getInt32ValueFromVtRequest(request, "partitionNo", true, 0); };
        if (c.asUnsigned)
            EXPECT_EQ(asUnsigned(), static_cast<uint32_t>(c.value)) << what;
        else
            expectRefused(asUnsigned, shown, "0 to 4294967295", what);
        if (c.asSigned)
            EXPECT_EQ(asSigned(), static_cast<int32_t>(c.value)) << what;
        else
            expectRefused(asSigned, shown, "-2147483648 to 2147483647", what);
    }
    // A long value is shown cut short.
    VtRequest request;
    request.setInstruction("list_partitions");
    // The value has 101 characters, and the message keeps the first 40 followed by three dots. The
    // form is left out here, and the value is still quoted like a text.
    request.addParameter("diskNo", std::string(100, '7') + "x");
    EXPECT_EQ(messageOfCall([&] { getUInt32ValueFromVtRequest(request, "diskNo", true, 0); }),
              "The parameter[diskNo] of 'list_partitions' must be a decimal integer from 0 to "
              "4294967295, not '" + std::string(40, '7') + "...'!");

    // A request without parameters separates the two kinds of absence: an optional parameter reads
    // as 0, and a required one raises an error. That message does not name the instruction, unlike
    // the one for a bad value.
    VtRequest empty;
    EXPECT_EQ(getUInt32ValueFromVtRequest(empty, "from", false, 0), 0u);
    EXPECT_EQ(messageOfCall([&] { getUInt32ValueFromVtRequest(empty, "partitionNo", true, 0); }),
              "Missing parameter[partitionNo]!");
}

// Reading a list takes two steps: getNumberListFromVtRequest fetches the parameter, then
// toUInt32List or toUInt32Set turns it into numbers and checks them. The request and the name go
// along to the second step too, because its errors quote the instruction and the parameter.
TEST(HandlerParameters, ListsRefuseEmptyAndBadItems) {
    VtRequest request;
    request.setInstruction("enable_quarnelo_searching_extensions");
    // Works on a copy of the request, so the texts of earlier calls do not pile up in it. The
    // bound high is inclusive: with 322, the item 322 is taken and 323 is refused.
    const auto list = [&](const std::string& text, uint32_t high) {
        VtRequest r = request;
        r.addParameter("extensionNos", text);
        return toUInt32List(r, "extensionNos", getNumberListFromVtRequest(r, "extensionNos"),
                            high);
    };
    // Order and duplicates survive in a list: "9,2,9" gives 9, 2, 9. An empty text is an empty
    // list, whereas a single blank, tested further down, counts as one empty item and is refused.
    const struct {
        const char* text;
        std::vector<uint32_t> numbers;
    } taken[] = {
        {"", {}},
        {"3,5", {3, 5}},
        {" 5, 7 ,4294967295", {5, 7, 4294967295u}},
        {"+0,-0, 0 ,\t1\n", {0, 0, 0, 1}},
        {"9,2,9", {9, 2, 9}},
        {"007", {7}},
    };
    for (const auto& c : taken)
        EXPECT_EQ(list(c.text, UINT32_MAX), c.numbers) << "'" << c.text << "'";
    // The start shared by the expected messages. What follows is the upper bound and then either
    // the offending item or the note about an empty one.
    const std::string head = "The parameter[extensionNos] of "
                             "'enable_quarnelo_searching_extensions' must be decimal integers "
                             "from 0 to ";
    // An empty item, anywhere in the list, was once dropped: "," chose nothing and "1,,2"
    // chose 1 and 2, silently.
    for (const char* text : {"1,,2", ",", ",,,", "3,5,", ",3", " , 2", "1,\t,2", " "})
        EXPECT_EQ(messageOfCall([&] { list(text, UINT32_MAX); }),
                  head + "4294967295 separated by commas, not an empty item among them!")
            << "'" << text << "'";
    // Each text is paired with the one item the error has to show. In "150,abc" that is abc alone,
    // but "1;2" and "1 2" are shown whole, because only a comma separates items.
    const std::pair<const char*, const char*> bad[] = {
        {"150,abc", "abc"}, {"-5", "-5"}, {"1,-1", "-1"}, {"4294967296", "4294967296"},
        {"1.5,2", "1.5"}, {"0x0", "0x0"}, {"12abc", "12abc"}, {"1 2", "1 2"}, {"+ 1", "+ 1"},
        {"1;2", "1;2"}};
    for (const auto& [text, piece] : bad)
        EXPECT_EQ(messageOfCall([&] { list(text, UINT32_MAX); }),
                  head + "4294967295 separated by commas, not '" + piece + "' among them!")
            << text;
    // A list whose numbers are rows of a table names the last row.
    EXPECT_EQ(list("0,322", 322), (std::vector<uint32_t>{0, 322}));
    EXPECT_EQ(messageOfCall([&] { list("0,323", 322); }),
              head + "322 separated by commas, not '323' among them!");
    // The items 0 and 1 are both in range, so the gap alone causes the refusal, and its message
    // carries the narrower bound as well.
    EXPECT_EQ(messageOfCall([&] { list("0,,1", 322); }),
              head + "322 separated by commas, not an empty item among them!");

    VtRequest r = request;
    // As a set the duplicate 9 collapses and the order is lost, leaving 2 and 9.
    r.addParameter("extensionNos", "9,2,9");
    EXPECT_EQ(toUInt32Set(r, "extensionNos", getNumberListFromVtRequest(r, "extensionNos")),
              (std::set<uint32_t>{2, 9}));
    VtRequest gap = request;
    // The set conversion has to refuse a gap just as the list does. No bound is passed here, and
    // the message then names 4294967295.
    gap.addParameter("extensionNos", "9,,2");
    EXPECT_EQ(messageOfCall([&] {
                  toUInt32Set(gap, "extensionNos",
                              getNumberListFromVtRequest(gap, "extensionNos"));
              }),
              head + "4294967295 separated by commas, not an empty item among them!");
    // The list itself must be text (or a number).
    VtRequest other = request;
    // The refusal comes from the fetching step itself, before any item is looked at, so the
    // message speaks of text and not of decimal integers.
    other.addParameter("extensionNos", "an array", VtRequest::FORM_OTHER);
    EXPECT_EQ(messageOfCall([&] { getNumberListFromVtRequest(other, "extensionNos"); }),
              "The parameter[extensionNos] of 'enable_quarnelo_searching_extensions' must be "
              "text, not an array!");
    VtRequest number = request;
    // A bare JSON number is accepted as a list of one item.
    number.addParameter("extensionNos", "150", VtRequest::FORM_NUMBER);
    EXPECT_EQ(toUInt32List(number, "extensionNos",
                           getNumberListFromVtRequest(number, "extensionNos")),
              (std::vector<uint32_t>{150}));
}

// Every numeric field of a request takes the same forms: a parameter, an item of a list
// and the "di" and "fi" of a fatRecords item take and refuse each text alike, with the
// same value.
TEST(HandlerParameters, EveryNumberFieldTakesTheSameForms) {
    // The texts mix accepted and refused forms. The test does not state which is which: it asks
    // that the fields agree with one another, while the tests above pin down the outcomes.
    const char* const texts[] = {"0",    "42",   "007",   "+0",  "-0",  "+7",  " 5",
                                 "5 ",   "\t9\n", " +7 ", "4294967295",  "-1",  "4294967296",
                                 "",     " ",    "+",     "-",   "+ 7", "--1", "1.5",
                                 "1e3",  "0x5",  "12abc", "5 5", "abc", "99999999999999999999"};
    VtJsonSerializer serializer;
    for (const char* text : texts) {
        int64_t expected = 0;
        // This result is the yardstick for the four fields below. It uses the full unsigned range,
        // the same as theirs, so "4294967295" has to be taken and "4294967296" refused everywhere.
        const bool taken = StringFacility::toDecimalInteger(text, 0, UINT32_MAX, expected);
        VtRequest request;
        request.setInstruction("x");
        request.addParameter("n", text);
        // The leading item 1 matters for the empty text. Alone, "" would be an empty list and be
        // taken; as "1," it ends in an empty item and is refused, just as the single parameter
        // refuses "".
        request.addParameter("list", std::string("1,") + text);
        uint32_t value = 0;
        const bool scalar = messageOfCall([&] {
                                value = getUInt32ValueFromVtRequest(request, "n", true, 0);
                            }).empty();
        EXPECT_EQ(scalar, taken) << "parameter '" << text << "'";
        // The values are compared only when both sides accepted the text. A disagreement is
        // already reported by the check above, and value would then hold nothing meaningful.
        if (scalar && taken) {
            EXPECT_EQ(value, expected) << "parameter '" << text << "'";
        }
        std::vector<uint32_t> items;
        const bool item = messageOfCall([&] {
                              items = toUInt32List(request, "list",
                                                   getNumberListFromVtRequest(request, "list"));
                          }).empty();
        EXPECT_EQ(item, taken) << "list item '" << text << "'";
        if (item && taken) {
            EXPECT_EQ(items, (std::vector<uint32_t>{1, static_cast<uint32_t>(expected)}));
        }
        // One field at a time gets the text under test while the other keeps a valid number, so a
        // refusal can only come from the field named in the failure message.
        for (const char* field : {"di", "fi"}) {
            Json::Value record(Json::objectValue);
            record["dfn"] = "/d";
            record["di"] = "1";
            record["fi"] = "2";
            record[field] = text;
            Json::Value array(Json::arrayValue);
            array.append(record);
            std::vector<velto::marvolin::UndeletedFatRecord> records;
            const bool fat = messageOfCall([&] {
                                 serializer.deSerializeUndeletedFatRecords(
                                     Json::writeString(Json::StreamWriterBuilder(), array), records);
                             }).empty();
            EXPECT_EQ(fat, taken) << field << " '" << text << "'";
            if (fat && taken) {
                // A fatal assertion, because the next check reads records[0] and must not run on
                // an empty vector. In the tuple, element 1 is di and element 2 is fi.
                ASSERT_EQ(records.size(), 1u);
                EXPECT_EQ(std::string(field) == "di" ? std::get<1>(records[0])
                                                     : std::get<2>(records[0]),
                          static_cast<uint32_t>(expected));
            }
        }
    }
}

TEST(HandlerParameters, TargetDirectoryMustBeAnExistingDirectory) {
    // The process id in the name keeps runs that happen at the same time out of each other's
    // folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vtmv-handlers-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "a-file").string();
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // checks below look at it.
    std::ofstream(file) << "x";
    EXPECT_NO_THROW(checkTargetDirectory(dir.string(), "doX"));
    // Two refusals are told apart: nothing at the path, which includes the empty path, and
    // something there that is not a folder. The device /dev/null shows that the second applies to
    // more than regular files.
    const std::pair<std::string, std::string> bad[] = {
        {"", "NOT exists!"},
        {(dir / "missing").string(), "NOT exists!"},
        {file, "is not a folder!"},
        {"/dev/null", "is not a folder!"},
    };
    for (const auto& [path, says] : bad) {
        try {
            // The second argument is the name of the calling handler. It does not affect the check
            // and comes back as the function name of the exception, as verified below.
            checkTargetDirectory(path, "doUndeleteNtfsScannedPaths");
            ADD_FAILURE() << "accepted '" << path << "'";
        } catch (const CommonException& e) {
            EXPECT_EQ(e.getCode(), 1);
            EXPECT_EQ(e.getMessage(), "The targetDir '" + path + "' " + says);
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
    // Each row gives a folder name as the request carries it and the bytes the check has to return
    // for it.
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
        // The folder was created under its UTF-8 name, so the check has to find it there and
        // convert only what it returns. The part before the name is expected back unchanged.
        EXPECT_EQ(checkTargetDirectory(base + c.utf8, "doX"), base + c.ansi) << c.utf8;
    }
    // "t眉" is what the bytes of "tü" spell in code page 936: it exists, "tü" does not.
    std::filesystem::create_directories(dir / "t\xE7\x9C\x89");
    // With this folder gone only the look-alike is left. A check that read the request's bytes as
    // code page 936 would find the look-alike and wrongly accept "tü".
    std::filesystem::remove(dir / "t\xC3\xBC");
    // The literal is a NUL byte followed by x, and the length 2 is given because a plain C string
    // would end at the NUL. Cut there, the path would be the existing folder dir, so a refusal
    // proves that the whole text counts.
    const std::string cutByNul = dir.string() + std::string("\0x", 2);
    for (const std::string& bad : {dir.string() + "/t\xC3\xBC", cutByNul}) {
        try {
            checkTargetDirectory(bad, "doRecoveryQuarneloChoosedPaths");
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const CommonException& e) {
            // The comparison is between std::string objects, so the text behind the NUL byte has
            // to be present in the message too.
            EXPECT_EQ(e.getMessage(), "The targetDir '" + bad + "' NOT exists!");
        }
    }
    std::filesystem::remove_all(dir);
}

// The limit is inclusive: 1048576 passes and the next number is refused. Code and message are both
// fixed, and the message shows the number as well as the limit.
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

// Sends request texts through dispatchMessage and the table from makeServices, as the handlers see
// them in the server, but without a socket. The tests share the global serializer and the single
// facade instance, so they depend on the reset around each test.
class HandlerDispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The progress test at the end of the file creates the same global object when it finds
        // none. With the check in both places the tests can run in either order, or alone.
        if (gVtJsonSerializer == nullptr)
            gVtJsonSerializer = new VtJsonSerializer();
        gVtMarvolin = VtMarvolinSpyImpl::getInstance();
    }
    // The facade outlives each test, so it is reset before and after. The expected answers about
    // disks not being listed rely on no earlier test having left something behind.
    void SetUp() override { gVtMarvolin->reset(); }
    void TearDown() override { gVtMarvolin->reset(); }

    // Sends one request text through the real table and returns the parsed answer.
    Json::Value ask(const std::string& text) {
        // The table is built on the first call and reused by the later ones, while each request
        // gets a message buffer of its own.
        static const VtServiceMap services = makeServices();
        velto::ws::LwsRequestMessage buffer(4194304);
        auto response = dispatchMessage(services, buffer, text.data(),
                                        static_cast<unsigned>(text.size()), true, true);
        EXPECT_NE(response, nullptr);
        // The length is passed explicitly, so the answer is read by its size and needs no
        // terminating NUL.
        const std::string answer(static_cast<const char*>(response->data()), response->length());
        Json::Value root;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(answer, root)) << answer;
        lastText = answer;
        return root;
    }

    // The raw text of the latest answer, overwritten by each call of ask. Failure messages print
    // it, and the tests of bare answers compare it exactly, which a parsed object would not allow.
    std::string lastText;
};

// Two sources of errors are told apart by their code: 1 when the parameter reading refuses the
// request, -1 when the parameter was good and the facade finds no disks listed. An absent
// partitionNo is reported as missing, but an empty one as a bad value shown as ''.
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
        {R"({"instruction":"list_partitions","requestId":"r1","diskNo":"x"})", "1",
         "The parameter[diskNo] of 'list_partitions' must be a decimal integer from 0 to "
         "4294967295, not 'x'!"},
        {R"({"instruction":"get_operations_to_partition","requestId":"r1","partitionNo":"515"})",
         "-1", "The disks have not listed"},
        {R"({"instruction":"get_operations_to_partition","requestId":"r1"})", "1",
         "Missing parameter[partitionNo]!"},
        {R"({"instruction":"get_operations_to_partition","requestId":"r1","partitionNo":""})",
         "1", "The parameter[partitionNo] of 'get_operations_to_partition' must be a decimal "
         "integer from 0 to 4294967295, not ''!"},
    };
    for (const Case& c : cases) {
        const Json::Value answer = ask(c.request);
        EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
        // An error answer still has to carry the id of its request, so that the client can match
        // the two.
        EXPECT_EQ(answer["requestId"].asString(), "r1") << lastText;
        EXPECT_EQ(answer["data"]["code"].asString(), c.code) << lastText;
        EXPECT_EQ(answer["data"]["message"].asString(), c.message) << lastText;
    }
}

// Fields of the wrong form through the real table: each answer is an error that names
// the instruction (in the answer and in the message) and the field; the forms taken
// before reach the handler's own work.
TEST_F(HandlerDispatch, FieldsOfTheWrongFormAreRefusedByName) {
    // An existing folder, so that in the undelete request below pathInodes is the only field with
    // something wrong.
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string range = "a decimal integer from 0 to 4294967295";
    const std::string list = "decimal integers from 0 to 4294967295 separated by commas";
    // The rows of the searchable extensions: 0 to 322.
    const std::string extensions = "decimal integers from 0 to 322 separated by commas";
    // The request is a std::string and not a literal because one row inserts the temporary folder
    // into its JSON.
    struct Case {
        std::string request;
        std::string instruction;
        std::string message;
    };
    // Builds the expected message. The caller supplies the quotes and any ending of the shown
    // part, as in "'a' among them" for a list item.
    const auto field = [](const std::string& instruction, const std::string& name,
                          const std::string& expected, const std::string& shown) {
        return "The parameter[" + name + "] of '" + instruction + "' must be " + expected +
               ", not " + shown + "!";
    };
    const std::string lp = "list_partitions";
    // Some requests put the field before the instruction and others after it; the error names the
    // instruction in both orders. Sent as a number, 12345678901234567890 gives the same message as
    // the quoted text, digits intact.
    const Case cases[] = {
        {R"({"diskNo":"abc","instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'abc'")},
        {R"({"diskNo":null,"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "null")},
        {R"({"diskNo":[0],"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "an array")},
        {R"({"diskNo":{"a":1},"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "an object")},
        {R"({"diskNo":"12345678901234567890","instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'12345678901234567890'")},
        {R"({"diskNo":12345678901234567890,"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'12345678901234567890'")},
        {R"({"diskNo":"1.5","instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'1.5'")},
        {R"({"diskNo":1.5,"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'1.5'")},
        {R"({"diskNo":"0x0","instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'0x0'")},
        {R"({"diskNo":"-1","instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'-1'")},
        {R"({"diskNo":-1,"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "'-1'")},
        {R"({"diskNo":true,"instruction":"list_partitions"})", lp,
         field(lp, "diskNo", range, "true")},
        // Accepted forms reach the facade, which has no disks listed.
        {R"({"diskNo":"0","instruction":"list_partitions"})", lp, "The disks have not list!"},
        {R"({"diskNo":0,"instruction":"list_partitions"})", lp, "The disks have not list!"},
        {R"({"diskNo":" 007","instruction":"list_partitions"})", lp,
         "The disks have not list!"},
        {R"({"from":"-5","instruction":"list_ntfs_scanned_paths","pathNum":"10"})",
         "list_ntfs_scanned_paths", field("list_ntfs_scanned_paths", "from", range, "'-5'")},
        {R"({"inode":true,"instruction":"change_fat_current_directory","currentDirectory":"/"})",
         "change_fat_current_directory",
         field("change_fat_current_directory", "inode", range, "true")},
        {R"({"instruction":"change_fat_current_directory","inode":"2","currentDirectory":null})",
         "change_fat_current_directory",
         field("change_fat_current_directory", "currentDirectory", "text", "null")},
        {R"({"instruction":"undelete_paths_in_fat_current_directory","targetDir":")" + dir +
             R"(","pathInodes":"a,b"})",
         "undelete_paths_in_fat_current_directory",
         field("undelete_paths_in_fat_current_directory", "pathInodes", list, "'a' among them")},
        {R"({"extensionNos":"150,abc","instruction":"enable_quarnelo_searching_extensions"})",
         "enable_quarnelo_searching_extensions",
         field("enable_quarnelo_searching_extensions", "extensionNos", extensions,
               "'abc' among them")},
        {R"({"extensionNos":"1,,2","instruction":"enable_quarnelo_searching_extensions"})",
         "enable_quarnelo_searching_extensions",
         field("enable_quarnelo_searching_extensions", "extensionNos", extensions,
               "an empty item among them")},
        {R"({"extensionNos":"0,323","instruction":"enable_quarnelo_searching_extensions"})",
         "enable_quarnelo_searching_extensions",
         field("enable_quarnelo_searching_extensions", "extensionNos", extensions,
               "'323' among them")},
        {R"({"instruction":"start_quarnelo_search_disk_thread","diskNo":"0","searchScope":"x"})",
         "start_quarnelo_search_disk_thread",
         field("start_quarnelo_search_disk_thread", "searchScope",
               "a decimal integer from -2147483648 to 2147483647", "'x'")},
        {R"({"instruction":"list_partitions","requestId":[1],"diskNo":"0"})", lp,
         "The 'requestId' of the request is an array, not text!"},
    };
    for (const Case& c : cases) {
        const Json::Value answer = ask(c.request);
        EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
        // This holds for the last row too, where requestId itself has the wrong form: the answer
        // still names the instruction.
        EXPECT_EQ(answer["instruction"].asString(), c.instruction) << lastText;
        EXPECT_EQ(answer["data"]["message"].asString(), c.message) << lastText;
    }
}

// A terminate with no task at work is answered and stops nothing that starts later.
TEST_F(HandlerDispatch, TerminateWithNoTaskIsAnsweredAndLeavesNoStopRequest) {
    // The exact text is compared, which also proves that the answer has no dataType or data member
    // and is therefore not an error.
    Json::Value answer = ask(R"({"instruction":"terminate_currentTask","requestId":"t"})");
    EXPECT_EQ(lastText, R"({"instruction":"terminate_currentTask","requestId":"t"})");
    // The stop flag belongs to the global session and not to one task. Left set, it would end the
    // next task that polls it, such as the loop in the test below, as soon as it started.
    EXPECT_FALSE(check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP));
    answer = ask(R"({"instruction":"reset"})");
    EXPECT_EQ(lastText, R"({"instruction":"reset"})");
    EXPECT_FALSE(check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP));
}

// The order matters: start a task that ends only on a stop request, wait until it runs, see reset
// and list_disks refused, then terminate it and wait for its end.
TEST_F(HandlerDispatch, ResetIsRefusedWhileATaskRunsAndStopIsStillAnswered) {
    // Atomic because the task writes it while the test's thread polls it.
    std::atomic<bool> reached{false};
    VtMarvolinSpyImpl::startTask(VtMarvolinSpyImpl::TASK_NTFS_SCAN_PARTITION, "testTask", true,
                                 [&]() {
                                     reached = true;
                                     // Stands in for real work: the task stays busy until the stop
                                     // flag is set, so the two refused requests below are certain
                                     // to meet a running task.
                                     while (!check_velto_session_flags(global_vaz_velto_session,
                                                                       VELTO_SESSION_FLAG_STOP))
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     VtMarvolinSpyImpl::finishTask();
                                 });
    // Without this wait the requests could be sent before the task's body has begun.
    while (!reached)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Json::Value answer = ask(R"({"instruction":"reset","requestId":"busy"})");
    EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
    EXPECT_EQ(answer["data"]["code"].asString(), "-1") << lastText;
    EXPECT_EQ(answer["data"]["functionName"].asString(), "reset") << lastText;
    // Listing the disks is refused during a task just like reset, and the function name shows
    // which call refused it.
    answer = ask(R"({"instruction":"list_disks","requestId":"busy"})");
    EXPECT_EQ(answer["dataType"].asString(), "error") << lastText;
    EXPECT_EQ(answer["data"]["functionName"].asString(), "listDisks") << lastText;

    answer = ask(R"({"instruction":"terminate_currentTask"})");
    // An answer without dataType is a plain acknowledgement; the errors above all carry it.
    EXPECT_FALSE(answer.isMember("dataType")) << lastText;
    while (velto_session_get_completed(global_vaz_velto_session) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The task's lambda refers to the local variable reached, so its thread has to be joined
    // before this function returns.
    gVtMarvolin->joinNtfsScanPartitionThread();
}

TEST(HandlerProgress, ProgressObjectForm) {
    if (gVtJsonSerializer == nullptr)
        gVtJsonSerializer = new VtJsonSerializer();
    // The members come out in alphabetical order, so the place of the count depends on the name
    // given to it: scannedPathNum lands last here, while collectedPathsNum comes first below.
    EXPECT_EQ(makeProgressData(0.5, 3, true, "scannedPathNum"),
              R"({"completed":"1","progress":"0.500000","scannedPathNum":"3"})");
    EXPECT_EQ(makeProgressData(0.0, 0, false, "collectedPathsNum"),
              R"({"collectedPathsNum":"0","completed":"0","progress":"0.000000"})");
}

} // namespace
