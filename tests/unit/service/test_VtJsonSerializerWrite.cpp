// Golden texts of every JSON form the service writes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CommonException.h"
#include "VtJsonSerializer.h"

using velto::common::CommonException;
using namespace velto::marvolin;

namespace {

// Fills all three fields, so the disk texts below never depend on what an unset field would hold.
std::shared_ptr<VtDisk> disk(uint32_t no, const std::string& description, uint64_t bytes) {
    auto d = std::make_shared<VtDisk>();
    d->setDiskNo(no);
    d->setDescription(description);
    d->setDiskBytes(bytes);
    return d;
}

} // namespace

// Whole texts are compared, which pins the alphabetical order of the keys, the absence of spaces
// and the quoting. 18446744073709551615 is 2^64 - 1, so a detour through a signed 64-bit type
// would show up as "-1".
TEST(VtJsonSerializerWriteTest, DiskForms) {
    VtJsonSerializer serializer;
    EXPECT_EQ(serializer.serialize(*disk(3, "ACME Disk 1", 18446744073709551615ULL)),
              R"({"description":"ACME Disk 1","diskBytes":"18446744073709551615","diskNo":3})");
    // Above 2^53 a JSON number would lose digits: the size travels as text.
    const std::vector<std::shared_ptr<VtDisk>> disks = {disk(0, "A", 9007199254740993ULL),
                                                        disk(1, "B", 0)};
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a reader using
    // doubles would get ...992. The 0 of the second disk shows that small sizes are quoted as
    // well, so a reader meets one type only.
    EXPECT_EQ(serializer.serialize(disks),
              R"([{"description":"A","diskBytes":"9007199254740993","diskNo":0},)"
              R"({"description":"B","diskBytes":"0","diskNo":1}])");
    // The element type is spelled out because a bare empty list would not tell which kind of list
    // is meant.
    EXPECT_EQ(serializer.serialize(std::vector<std::shared_ptr<VtDisk>>()), "[]");
}

// The three 64-bit values (capacity, sectors, startSector) are written as text, while number, type
// and letter stay JSON numbers: 0x301 gives 769, 0x400 gives 1024 and 'C' gives 67.
TEST(VtJsonSerializerWriteTest, PartitionForm) {
    VtJsonSerializer serializer;
    VtPartition p;
    p.setPartitionNo(0x301);
    p.setPartitionName("Basic data");
    p.setStartSector(2048);
    p.setSectors(65536);
    p.setPartitionType(0x400);
    p.setDescription("HFS");
    p.setDriveLetter('C');
    p.setCapacity(33554432);
    EXPECT_EQ(serializer.serialize(p),
              R"({"capacity":"33554432","description":"HFS","driveLetter":67,)"
              R"("partitionName":"Basic data","partitionNo":769,"partitionType":1024,)"
              R"("sectors":"65536","startSector":"2048"})");

    // A partition writes every key even when nothing was filled in, with "" or 0 as the value.
    // This differs from a path, which leaves unknown attributes out.
    VtPartition none;
    none.setDriveLetter(0);
    EXPECT_EQ(serializer.serialize(none),
              R"({"capacity":"0","description":"","driveLetter":0,"partitionName":"",)"
              R"("partitionNo":0,"partitionType":0,"sectors":"0","startSector":"0"})");
    // The letter is a signed 8-bit value.
    none.setDriveLetter(static_cast<char>(0xE9));
    // 0xE9 is 233, and 233 - 256 = -23. Only this member matters here, so the text is searched;
    // the comma in the pattern keeps a longer number such as -230 from matching.
    EXPECT_NE(serializer.serialize(none).find(R"("driveLetter":-23,)"), std::string::npos);
    EXPECT_EQ(serializer.serialize(std::vector<std::shared_ptr<VtPartition>>()), "[]");
}

// An attribute of a path has three states: never set (the key is left out), set to a value
// (written), and set to null (written as null). The three objects below cover them.
TEST(VtJsonSerializerWriteTest, PathFormsCarryOnlyKnownAttributes) {
    VtJsonSerializer serializer;
    // As an NTFS scan listing fills it.
    VtPath ntfs;
    ntfs.setPathNo(5);
    // Both flags travel in one number: 524416 is 0x80080, that is 524288 + 128.
    ntfs.setPathAttrs(VtPath::PATH_ATTR_FILE | VtPath::PATH_ATTR_DELETED);
    ntfs.setPathFullname("/dir/\xE4\xB8\xAD\xE6\x96\x87.TXT");
    ntfs.setPathSize(9007199254740993ULL);
    ntfs.setLastModified(1700000000);
    ntfs.setInode(4294967295u);
    // The mark is set here but absent from the expected text: the serializer leaves it out even
    // when it is known.
    ntfs.setTemporaryMark(1);
    EXPECT_EQ(serializer.serialize(ntfs),
              "{\"inode\":\"4294967295\",\"lastModified\":\"1700000000\",\"pathAttrs\":524416,"
              "\"pathFullname\":\"/dir/\xE4\xB8\xAD\xE6\x96\x87.TXT\",\"pathNo\":5,"
              "\"pathSize\":\"9007199254740993\"}");

    // A directory of the path database, its size an SQL NULL.
    VtPath directory;
    directory.setPathNo(1);
    // Zero is a known value: parentNo 0 must be written and not be taken for a missing parent.
    directory.setParentNo(0);
    directory.setSubPathNum(7);
    directory.setSubDirectoryNum(2);
    directory.setDeletedSubPathNum(3);
    // Marking the size as null makes it known to be null, so the key stays in the text with null
    // as its value.
    directory.setNullValue(VtPath::ATTRFLAG_PATH_SIZE);
    const std::string directoryText =
        R"({"deletedSubPathNum":3,"parentNo":0,"pathNo":1,"pathSize":null,)"
        R"("subDirectoryNum":2,"subPathNum":7})";
    EXPECT_EQ(serializer.serialize(directory), directoryText);

    // Nothing known: null alone and as an element.
    EXPECT_EQ(serializer.serialize(VtPath()), "null");
    // The path without attributes keeps its place as a null element, so positions in the written
    // array still match positions in the list.
    const std::vector<std::shared_ptr<VtPath>> paths = {std::make_shared<VtPath>(directory),
                                                        std::make_shared<VtPath>()};
    EXPECT_EQ(serializer.serialize(paths), "[" + directoryText + ",null]");
}

TEST(VtJsonSerializerWriteTest, FormatAndFatRecordForms) {
    VtJsonSerializer serializer;
    auto jpg = std::make_shared<VtExtension>();
    jpg->setExtensionNo(12);
    jpg->setExtension("jpg");
    jpg->setDescription("JPG picture");
    // The flag is written as the number 1 or 0, not as true or false.
    jpg->setEnableSearch(true);
    jpg->setSearchedNum(4);
    // Copies the object, not the pointer. Both list entries would otherwise be the same extension,
    // and switching the search off would change the first one too.
    auto off = std::make_shared<VtExtension>(*jpg);
    off->setEnableSearch(false);
    EXPECT_EQ(serializer.serialize(std::vector<std::shared_ptr<VtExtension>>{jpg, off}),
              R"([{"description":"JPG picture","enableSearch":1,"extension":"jpg",)"
              R"("extensionNo":12,"searchedNum":4},)"
              R"({"description":"JPG picture","enableSearch":0,"extension":"jpg",)"
              R"("extensionNo":12,"searchedNum":4}])");

    // Here even the small numbers are text: 3 and 0 become "3" and "0".
    const UndeletedFatRecord record("/A/b", 3, 0);
    EXPECT_EQ(serializer.serializeUndeletedFatRecord(record), R"({"dfn":"/A/b","di":"3","fi":"0"})");
    // 4294967295 is the largest 32-bit value; read as a signed number it would come out as -1.
    EXPECT_EQ(serializer.serializeUndeletedFatRecords({record, UndeletedFatRecord("/", 0, 4294967295u)}),
              R"([{"dfn":"/A/b","di":"3","fi":"0"},{"dfn":"/","di":"0","fi":"4294967295"}])");
    EXPECT_EQ(serializer.serializeUndeletedFatRecords({}), "[]");
}

// The code is written as text, the line as a number. With the negative codes below, the file,
// function and line are part of the answer; with 1 and 0 they are not.
TEST(VtJsonSerializerWriteTest, ErrorForms) {
    VtJsonSerializer serializer;
    EXPECT_EQ(serializer.serialize(CommonException(-1, "boom", "src/VtX", "doIt", 42)),
              R"({"code":"-1","fileName":"src/VtX","functionName":"doIt","lineNo":42,"message":"boom"})");
    // The exception does carry a place, yet with code 1 only code and message are written.
    EXPECT_EQ(serializer.serialize(CommonException(1, "Missing parameter[diskNo]!", "main/vtmvserver",
                                                   "getInt64ValueFromVtRequest", 9)),
              R"({"code":"1","message":"Missing parameter[diskNo]!"})");
    EXPECT_EQ(serializer.serialize(CommonException()), R"({"code":"0","message":""})");
    // A second negative code shows that the place is not tied to -1 alone.
    EXPECT_EQ(serializer.serialize(CommonException(-100, "buff is insufficient", "velto_path", "f", 1)),
              R"({"code":"-100","fileName":"velto_path","functionName":"f","lineNo":1,)"
              R"("message":"buff is insufficient"})");
}

TEST(VtJsonSerializerWriteTest, KeyValueForms) {
    VtJsonSerializer serializer;
    EXPECT_EQ(serializer.serialize("undeletedPathNum", "12"), R"({"undeletedPathNum":"12"})");
    // A repeated name gives one member holding the last value: "1.000000" replaces "0.500000". The
    // members are sorted, so completed comes before progress although it was given later.
    EXPECT_EQ(serializer.serializeToObject({{"progress", "0.500000"},
                                            {"completed", "0"},
                                            {"progress", "1.000000"}}),
              R"({"completed":"0","progress":"1.000000"})");
    // No pairs give null, not {}, whereas the array form below gives [] for the same input.
    EXPECT_EQ(serializer.serializeToObject({}), "null");
    // Each element is a string that itself holds the JSON text of a one-member object, so a reader
    // has to parse twice. The quote in x"y is therefore escaped twice: x\"y in the inner text,
    // x\\\"y in the outer one.
    EXPECT_EQ(serializer.serializeToArray({{"a", "1"}, {"b", "x\"y"}}),
              R"(["{\"a\":\"1\"}","{\"b\":\"x\\\"y\"}"])");
    EXPECT_EQ(serializer.serializeToArray({}), "[]");
    // Byte order of the names: a name that starts another comes first.
    EXPECT_EQ(serializer.serializeToObject({{"ab", "2"}, {"a", "1"}, {"B", "0"}}),
              R"({"B":"0","a":"1","ab":"2"})");
}

TEST(VtJsonSerializerWriteTest, StringEscapes) {
    VtJsonSerializer serializer;
    // The written form includes the surrounding quotes, so it can be set straight after the key.
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x1b", 3), R"("\u0001\u001F\u001B")"},
        {std::string("\0z", 2), R"("\u0000z")"},
        // A literal backslash followed by u001f is not an escape to touch.
        {"\\u001f", R"("\\u001f")"},
        {"\\\x1f", R"("\\\u001F")"},
        {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
        {"\x7f", "\"\x7f\""},
        {"bad\xFF\xC3", "\"bad\xFF\xC3\""},  // not UTF-8: passed unchanged
    };
    // The expected form is printed on a failure because the loop alone would not tell which case
    // broke.
    for (const Case& c : cases) {
        EXPECT_EQ(serializer.serialize("k", c.text), "{\"k\":" + c.written + "}") << c.written;
    }
}
