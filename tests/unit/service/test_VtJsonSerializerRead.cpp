/*
 * Checks the reading side of the JSON serializer: text becomes requests, undelete records, disks,
 * partitions, extensions, paths or exceptions, or is refused with a CommonException that names the
 * function which refused it. Failures go through one helper that compares that function and the
 * message. The readers differ in what a failure leaves in the output: undelete records read before
 * the bad one stay, a disk keeps its old values, and a list of paths loses its old content. Tests
 * reuse their output variables from step to step, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "CommonException.h"
#include "VtJsonSerializer.h"

using velto::common::CommonException;
using namespace velto::marvolin;

namespace {

// Runs `action`, which must raise a CommonException; checks code -1, the file,
// the function and (when given) the exact message.
void expectFailure(const std::function<void()>& action, const std::string& function,
                   const std::string& message) {
    // An exception of another type is not caught here; it leaves the helper and GoogleTest reports
    // it as a failure of the test.
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getFilename(), "src/VtJsonSerializer");
        // The function name tells which stage refused the text: the parser, the check of the outer
        // form, or the reader of one member. Renaming such a function in the serializer breaks
        // these expectations.
        EXPECT_EQ(e.getFunctionName(), function) << e.getMessage();
        if (!message.empty()) {
            EXPECT_EQ(e.getMessage(), message);
        }
        // The line number only has to be present, so moving code within the serializer does not
        // disturb the tests.
        EXPECT_GT(e.getLineNo(), 0u);
    }
}

} // namespace

TEST(VtJsonSerializerReadTest, RequestMembersBecomeText) {
    VtJsonSerializer serializer;
    std::shared_ptr<VtRequest> request;
    // The pointer is still null here; the reader makes the request itself.
    serializer.deSerialize(
        R"({"requestId":7,"instruction":"list_partitions","diskNo":"1","flag":true,)"
        R"("none":null,"real":12.5,"whole":12.0,"neg":-3,"big":18446744073709551615})",
        request);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getInstruction(), "list_partitions");
    EXPECT_EQ(request->getRequestId(), "7");
    // Numbers come back as text with their kind kept: 12.0 stays "12.0" and does not shrink to
    // "12", and 18446744073709551615, the largest unsigned 64-bit value, passes without rounding
    // or a sign.
    const std::pair<const char*, const char*> expected[] = {
        {"diskNo", "1"},  {"flag", "true"}, {"none", "null"},
        {"real", "12.5"}, {"whole", "12.0"}, {"neg", "-3"},
        {"big", "18446744073709551615"}};
    for (const auto& [name, value] : expected) {
        bool found = false;
        EXPECT_EQ(request->getParameter(name, found), value) << name;
        EXPECT_TRUE(found) << name;
    }
    // The form keeps apart what the text alone cannot: "1" in quotes is text, while the bare -3 is
    // a number. Booleans fall under the third form.
    EXPECT_EQ(request->getParameterForm("diskNo"), VtRequest::FORM_TEXT);
    EXPECT_EQ(request->getParameterForm("neg"), VtRequest::FORM_NUMBER);
    EXPECT_EQ(request->getParameterForm("flag"), VtRequest::FORM_OTHER);
    // Starts as true so that the check below proves getParameter() writes false for a missing
    // name. The instruction has a field of its own and is not repeated among the parameters.
    bool found = true;
    request->getParameter("instruction", found);
    EXPECT_FALSE(found);
}

TEST(VtJsonSerializerReadTest, RequestTextVariants) {
    VtJsonSerializer serializer;
    auto request = std::make_shared<VtRequest>();
    // Must be gone after the read, which shows that a request passed in is emptied before it is
    // filled.
    request->addParameter("stale", "x");
    // The later of a repeated member, comments and trailing text.
    serializer.deSerialize("{/* c */\"instruction\":\"reset\",\"p\":\"1\",\"p\":\"2\"} trailing",
                           request);
    EXPECT_EQ(request->getInstruction(), "reset");
    bool found = false;
    EXPECT_EQ(request->getParameter("p", found), "2");
    request->getParameter("stale", found);
    EXPECT_FALSE(found);  // the record was reset first

    // These texts are valid JSON but no object, so they pass the parser and are refused by
    // deSerialize() itself, with the text quoted in the message.
    for (const std::string text : {"[1]", "\"list_disks\"", "42", "null"}) {
        expectFailure([&] { serializer.deSerialize(text, request); }, "deSerialize",
                      "The content of '" + text + "' invalid format!");
    }
    // Empty and cut-off texts fail earlier, in the parser. Its wording is not compared, hence the
    // empty message.
    expectFailure([&] { serializer.deSerialize("", request); }, "parseJson", "");
    expectFailure([&] { serializer.deSerialize("{\"instruction\":", request); }, "parseJson", "");

    // Members of other forms keep the form's name, for the handler that reads them to
    // refuse; an instruction or request id that is an array or an object is refused once
    // the whole request is read, the instruction kept.
    serializer.deSerialize(R"({"b":[1,2],"c":{"x":1},"instruction":"x","n":null,"t":false})",
                           request);
    // An array or object is not written out: [1,2] becomes the words "an array". The form has to
    // be asked as well, since a quoted "null" would give the same text as a real null.
    const std::pair<const char*, const char*> forms[] = {
        {"b", "an array"}, {"c", "an object"}, {"n", "null"}, {"t", "false"}};
    for (const auto& [name, value] : forms) {
        EXPECT_EQ(request->getParameter(name, found), value) << name;
        EXPECT_EQ(request->getParameterForm(name), VtRequest::FORM_OTHER) << name;
    }
    expectFailure([&] { serializer.deSerialize(R"({"requestId":{"a":1},"instruction":"x"})",
                                               request); },
                  "deSerialize", "The 'requestId' of the request is an object, not text!");
    EXPECT_EQ(request->getInstruction(), "x");
}

TEST(VtJsonSerializerReadTest, FatRecords) {
    VtJsonSerializer serializer;
    // Starts with one record so that reading "[]" proves the old content is cleared.
    std::vector<UndeletedFatRecord> records = {UndeletedFatRecord("old", 1, 1)};
    serializer.deSerializeUndeletedFatRecords("[]", records);
    EXPECT_TRUE(records.empty());

    // The numbers come as quoted text here. 4294967295 is the largest value 32 bits hold, and
    // leading zeros are allowed, so "0007" reads as 7.
    serializer.deSerializeUndeletedFatRecords(
        R"([{"dfn":"/a","di":"3","fi":"0"},{"dfn":"/b","di":"4294967295","fi":"0007"}])",
        records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], UndeletedFatRecord("/a", 3, 0));
    EXPECT_EQ(records[1], UndeletedFatRecord("/b", 4294967295u, 7));

    // Every form of a number that a parameter takes: blanks around it, a sign, a JSON number.
    serializer.deSerializeUndeletedFatRecords(
        R"([{"dfn":"/c","di":" +3 ","fi":"-0"},{"dfn":"/d","di":4294967295,"fi":7}])",
        records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], UndeletedFatRecord("/c", 3, 0));
    EXPECT_EQ(records[1], UndeletedFatRecord("/d", 4294967295u, 7));

    UndeletedFatRecord one;
    serializer.deSerializeUndeletedFatRecord(R"({"dfn":"/x","di":"5","fi":"6"})", one);
    EXPECT_EQ(one, UndeletedFatRecord("/x", 5, 6));
    // The reader of a single record wants an object, so the array that the list reader accepts is
    // refused here.
    expectFailure([&] { serializer.deSerializeUndeletedFatRecord("[]", one); },
                  "deSerializeUndeletedFatRecord", "The content of '[]' invalid format!");
}

TEST(VtJsonSerializerReadTest, FatRecordErrors) {
    VtJsonSerializer serializer;
    struct Case {
        std::string element;
        std::string function;
        std::string message;  // empty: JsonCpp's own text
    };
    // Three kinds of refusal for a number member: an array or boolean has the wrong type, a
    // missing or empty one has its own message, and whatever else is no integer in range is quoted
    // back. The bare numbers 1.5 and -1 belong to the last kind, as their type is accepted. A null
    // element acts like an object without members, so it is reported as lacking 'dfn', while 5 and
    // [1] make JsonCpp itself raise the error.
    const Case cases[] = {
        {R"({"dfn":"/a","di":[3],"fi":"0"})", "extractInodeAttributeValue",
         "The attribute 'di' isn't STRING type!"},
        {R"({"dfn":"/a","di":"3","fi":true})", "extractInodeAttributeValue",
         "The attribute 'fi' isn't STRING type!"},
        {R"({"dfn":"/a","di":"3","fi":1.5})", "extractInodeAttributeValue",
         "The attr 'fi' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '1.5'!"},
        {R"({"dfn":"/a","di":-1,"fi":"0"})", "extractInodeAttributeValue",
         "The attr 'di' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '-1'!"},
        {R"({"dfn":"/a","fi":"0"})", "extractInodeAttributeValue",
         "The attribute 'di' NOT exist!"},
        {R"({"dfn":"/a","di":"3","fi":""})", "extractInodeAttributeValue",
         "The attr 'fi' is empty!"},
        {R"({"di":"3","fi":"0"})", "extractStringAttributeValue",
         "The attribute 'dfn' NOT exist!"},
        {R"({"dfn":null,"di":"3","fi":"0"})", "extractStringAttributeValue",
         "The attribute 'dfn' is NULL!"},
        // Anything but plain decimal digits in range, which a loose reading took as another
        // number ("4294967296" as 0, the whole folder; "4294967297" as 1; " 12abc" as 12).
        {R"({"dfn":"/a","di":"abc","fi":"0"})", "extractInodeAttributeValue",
         "The attr 'di' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not 'abc'!"},
        {R"({"dfn":"/a","di":"-1","fi":"0"})", "extractInodeAttributeValue",
         "The attr 'di' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '-1'!"},
        {R"({"dfn":"/a","di":"3","fi":"4294967296"})", "extractInodeAttributeValue",
         "The attr 'fi' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '4294967296'!"},
        {R"({"dfn":"/a","di":"3","fi":"4294967297"})", "extractInodeAttributeValue",
         "The attr 'fi' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '4294967297'!"},
        {R"({"dfn":"/a","di":" 12abc","fi":"0"})", "extractInodeAttributeValue",
         "The attr 'di' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not ' 12abc'!"},
        {R"({"dfn":"/a","di":"0x5","fi":"0"})", "extractInodeAttributeValue",
         "The attr 'di' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '0x5'!"},
        {R"({"dfn":"/a","di":"99999999999999999999999","fi":"0"})", "extractInodeAttributeValue",
         "The attr 'di' of a fatRecords item must be a decimal integer from 0 to 4294967295, "
         "not '99999999999999999999999'!"},
        {"null", "extractStringAttributeValue", "The attribute 'dfn' NOT exist!"},
        {"5", "extractStringAttributeValue", ""},
        {"[1]", "extractStringAttributeValue", ""},
    };
    for (const Case& c : cases) {
        // The text is left open after the comma, and the case's element and the closing bracket
        // complete it.
        std::vector<UndeletedFatRecord> records;
        // One good element first: it stays when the second one fails.
        const std::string text = R"([{"dfn":"/ok","di":"1","fi":"2"},)" + c.element + "]";
        expectFailure([&] { serializer.deSerializeUndeletedFatRecords(text, records); },
                      c.function, c.message);
        // Exactly one record proves both halves: the good element was stored before the failure,
        // and the bad one left no half-filled record behind.
        ASSERT_EQ(records.size(), 1u) << c.element;
        EXPECT_EQ(records[0], UndeletedFatRecord("/ok", 1, 2));
    }
    std::vector<UndeletedFatRecord> records;
    // An object instead of a list is refused by the form check, while the unclosed bracket after
    // it never gets past the parser.
    expectFailure([&] { serializer.deSerializeUndeletedFatRecords("{}", records); },
                  "deSerializeUndeletedFatRecords", "The content of '{}' invalid format!");
    expectFailure([&] { serializer.deSerializeUndeletedFatRecords("[", records); }, "parseJson",
                  "");
}

TEST(VtJsonSerializerReadTest, RecordFormsReadBack) {
    VtJsonSerializer serializer;

    std::vector<std::shared_ptr<VtDisk>> disks;
    // The byte count travels as quoted text and the disk number as a JSON number. The count here
    // is the largest unsigned 64-bit value, which a double could not hold exactly.
    serializer.deSerialize(
        R"([{"description":"A","diskBytes":"18446744073709551615","diskNo":2}])", disks);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0]->getDiskNo(), 2u);
    EXPECT_EQ(disks[0]->getDescription(), "A");
    EXPECT_EQ(disks[0]->getDiskBytes(), 18446744073709551615ULL);

    VtPartition partition;
    partition.setPartitionNo(0x102);
    partition.setPartitionName("n");
    // 2 to the power of 40 does not fit in 32 bits, so a narrowed start sector would show in the
    // comparison below.
    partition.setStartSector(1ULL << 40);
    partition.setSectors(77);
    partition.setPartitionType(0x200);
    partition.setDescription("exFAT");
    // A byte above 127 is negative where char is signed; the same cast on the expected side below
    // keeps the comparison right on either kind of platform.
    partition.setDriveLetter(static_cast<char>(0xE9));
    partition.setCapacity(5);
    std::shared_ptr<VtPartition> readPartition;
    serializer.deSerialize(serializer.serialize(partition), readPartition);
    ASSERT_TRUE(readPartition);
    // Comparing the two texts covers every member the serializer writes, without naming each one.
    EXPECT_EQ(serializer.serialize(*readPartition), serializer.serialize(partition));
    // Checked on the record too, because two equal texts would not reveal a byte that is written
    // wrongly in the same way both times.
    EXPECT_EQ(readPartition->getDriveLetter(), static_cast<char>(0xE9));

    auto extension = std::make_shared<VtExtension>();
    // A second pointer to the same object, to tell an update of the record from its replacement by
    // a new one.
    auto kept = extension;
    serializer.deSerialize(
        R"({"description":"d","enableSearch":1,"extension":"png","extensionNo":7,"searchedNum":2})",
        extension);
    EXPECT_EQ(extension, kept);  // updated in place
    EXPECT_TRUE(extension->isEnableSearch());
    EXPECT_EQ(extension->getExtension(), "png");
    EXPECT_EQ(extension->getSearchedNum(), 2u);

    // Unsigned numbers above the signed 32-bit range are refused by the readers,
    // and a record whose members are not all read is left as it was.
    auto kept2 = std::make_shared<VtDisk>();
    // A value that differs from a new record's description and from the numbers in the texts
    // below, so any partial write would be seen.
    kept2->setDiskNo(5);
    std::shared_ptr<VtDisk> existing = kept2;
    expectFailure(
        [&] {
            // 3000000000 would fit an unsigned 32-bit number, but the reader takes signed ones,
            // which end at 2147483647.
            serializer.deSerialize(R"({"description":"A","diskBytes":"1","diskNo":3000000000})",
                                   existing);
        },
        "extractInt32AttributeValue", "The attribute 'diskNo' isn't INT type!");
    expectFailure([&] { serializer.deSerialize(R"({"description":"A","diskNo":1})", existing); },
                  "extractStringAttributeValue", "The attribute 'diskBytes' NOT exist!");
    // Both refused texts carried the description "A", yet it is still empty here: values reach the
    // record only after all its members have been read.
    EXPECT_EQ(existing->getDiskNo(), 5u);
    EXPECT_EQ(existing->getDescription(), "");
    expectFailure([&] { serializer.deSerialize("[]", existing); }, "deSerialize",
                  "The content of '[]' invalid format!");
}

TEST(VtJsonSerializerReadTest, PathReaderAppliesMemberByMember) {
    VtJsonSerializer serializer;
    auto path = std::make_shared<VtPath>();
    // Set beforehand because the text below has no parentNo, to show that the reader does not
    // reset a path passed to it, unlike a request.
    path->setParentNo(9);
    serializer.deSerialize(
        R"({"pathNo":4,"pathFullname":"/d/A.TXT","extName":"Keep","pathSize":null,)"
        R"("inode":"4294967297","subPathNum":3,"temporaryMark":"1"})",
        path);
    EXPECT_EQ(path->getPathNo(), 4u);
    EXPECT_EQ(path->getParentNo(), 9u);  // missing member: left as it was
    EXPECT_EQ(path->getLocalName(), "A.TXT");
    EXPECT_EQ(path->getExtName(), "Keep");  // explicit member replaces the derived one
    // A JSON null is not the same as a missing member: it sets the field's null mark.
    EXPECT_TRUE(path->isNull(VtPath::ATTRFLAG_PATH_SIZE));
    // 4294967297 is 2 to the power of 32 plus 1, so its low 32 bits are 1.
    EXPECT_EQ(path->getInode(), 1u);  // cut to 32 bits
    EXPECT_EQ(path->getSubPathNum(), 3u);
    // The text does carry a temporaryMark, but this reader does not take it over, so the flag
    // stays unset.
    EXPECT_FALSE(path->isValid(VtPath::ATTRFLAG_TEMPORARY_MARK));
    EXPECT_FALSE(path->isValid(VtPath::ATTRFLAG_LAST_MODIFIED));

    std::vector<std::shared_ptr<VtPath>> paths;
    serializer.deSerialize(R"([{"pathNo":1},{"pathNo":2,"pathAttrs":524304}])", paths);
    ASSERT_EQ(paths.size(), 2u);
    // 524304 is 0x80010, two bits, which together must equal the directory and deleted attributes.
    EXPECT_EQ(paths[1]->getPathAttrs(), VtPath::PATH_ATTR_DIRECTORY | VtPath::PATH_ATTR_DELETED);
    // A path number has to be a JSON number; in quotes it is refused, unlike the numbers of the
    // undelete records.
    expectFailure([&] { serializer.deSerialize(R"([{"pathNo":"1"}])", paths); },
                  "extractInt32AttributeValue", "The attribute 'pathNo' isn't INT type!");
    // The two paths of the earlier read are gone although this one failed, so a caller cannot
    // count on its old list after an exception.
    EXPECT_TRUE(paths.empty());
}

TEST(VtJsonSerializerReadTest, ExceptionReader) {
    VtJsonSerializer serializer;
    // A negative code is written together with file, function and line, so the whole exception
    // must survive the trip.
    const CommonException original(-1, "boom", "src/VtX", "doIt", 42);
    std::shared_ptr<CommonException> read;
    serializer.deSerialize(serializer.serialize(original), read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getCode(), -1);
    EXPECT_EQ(read->getMessage(), "boom");
    EXPECT_EQ(read->getFilename(), "src/VtX");
    EXPECT_EQ(read->getFunctionName(), "doIt");
    EXPECT_EQ(read->getLineNo(), 42u);

    // A code of 0 or above is written without its place, and read so.
    serializer.deSerialize(R"({"code":"1","message":"warn"})", read);
    EXPECT_EQ(read->getCode(), 1);
    EXPECT_EQ(read->getMessage(), "warn");
    EXPECT_EQ(read->getFilename(), "");

    // With a negative code the place is required, so a text with only code and message is refused
    // at the missing fileName.
    expectFailure([&] { serializer.deSerialize(R"({"code":"-1","message":"m"})", read); },
                  "extractStringAttributeValue", "The attribute 'fileName' NOT exist!");
}
