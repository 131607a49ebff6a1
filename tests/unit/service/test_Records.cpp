/*
 * Checks the plain record classes through their setters and getters alone. A path's full name
 * yields its local name and extension, later setters overwrite what earlier ones derived, and a
 * mask of flags tells which fields are set and which are marked null. Each test builds its own
 * records, so no state passes between tests, but within the path tests the order of the setter
 * calls is part of what is checked.
 */
#include <gtest/gtest.h>

#include "VtExtension.h"
#include "VtExtensionStat.h"
#include "VtPartition.h"
#include "VtPath.h"

using velto::marvolin::VtExtension;
using velto::marvolin::VtExtensionStat;
using velto::marvolin::VtPartition;
using velto::marvolin::VtPath;

TEST(VtPathTest, FullnameDerivesLocalNameAndExtension) {
    struct Case {
        const char* fullname;
        const char* localName;
        const char* extName;
    };
    // The extension is the text after the last dot of the local name, put in lower case:
    // "archive.tar.GZ" gives "gz". No dot, or a dot at the end, gives an empty extension, while a
    // leading dot counts like another, so ".profile" gives "profile".
    const Case cases[] = {
        {"/a\\b/c.TXT", "c.TXT", "txt"},          // last separator a slash
        {"\\a/b\\c.Jpg", "c.Jpg", "jpg"},         // last separator a backslash
        {"/dir.d/noext", "noext", ""},            // dots of directories ignored
        {"/x/archive.tar.GZ", "archive.tar.GZ", "gz"},
        {"/x/name.", "name.", ""},
        {"/x/.profile", ".profile", "profile"},
        {"/x/dir/", "", ""},
        {"plain.Doc", "plain.Doc", "doc"},
    };
    for (const Case& c : cases) {
        VtPath path;
        path.setPathFullname(c.fullname);
        EXPECT_EQ(path.getPathFullname(), c.fullname);
        EXPECT_EQ(path.getLocalName(), c.localName) << c.fullname;
        EXPECT_EQ(path.getExtName(), c.extName) << c.fullname;
        // A derived name that is empty still counts as set: "/x/dir/" leaves local name and
        // extension empty, yet all three flags must be valid.
        EXPECT_TRUE(path.isValid(VtPath::ATTRFLAG_PATH_FULLNAME | VtPath::ATTRFLAG_LOCAL_NAME |
                                 VtPath::ATTRFLAG_EXT_NAME));
    }
}

TEST(VtPathTest, LastNameSetterWins) {
    VtPath path;
    path.setPathFullname("/d/a.ZIP");
    // A new local name derives the extension again, but never reaches back into the full name.
    path.setLocalName("b.Rar");
    EXPECT_EQ(path.getPathFullname(), "/d/a.ZIP");
    EXPECT_EQ(path.getLocalName(), "b.Rar");
    EXPECT_EQ(path.getExtName(), "rar");
    // An extension set by itself is stored as given; the lower case belongs to the derivation
    // only.
    path.setExtName("KeepCase");
    EXPECT_EQ(path.getExtName(), "KeepCase");
    // A new full name replaces both the local name and the extension that were set by hand.
    path.setPathFullname("/d/c.PDF");
    EXPECT_EQ(path.getLocalName(), "c.PDF");
    EXPECT_EQ(path.getExtName(), "pdf");
}

TEST(VtPathTest, ValidAndNullMasks) {
    VtPath path;
    const uint64_t all[] = {VtPath::ATTRFLAG_PATH_NO,       VtPath::ATTRFLAG_PARENT_NO,
                            VtPath::ATTRFLAG_PATH_ATTRS,    VtPath::ATTRFLAG_LOCAL_NAME,
                            VtPath::ATTRFLAG_EXT_NAME,      VtPath::ATTRFLAG_PATH_FULLNAME,
                            VtPath::ATTRFLAG_PATH_SIZE,     VtPath::ATTRFLAG_LAST_MODIFIED,
                            VtPath::ATTRFLAG_INODE,         VtPath::ATTRFLAG_SUBPATH_NUM,
                            VtPath::ATTRFLAG_SUBDIRECTORY_NUM,
                            VtPath::ATTRFLAG_DELETED_SUBPATH_NUM,
                            VtPath::ATTRFLAG_TEMPORARY_MARK};
    for (uint64_t flag : all) {
        EXPECT_FALSE(path.isValid(flag)) << flag;
    }
    // An empty mask asks for nothing, so it is both valid and null; being null, it fails the
    // combined question.
    EXPECT_TRUE(path.isValid(0));
    EXPECT_TRUE(path.isNull(0));
    EXPECT_FALSE(path.isValidAndNotNull(0));

    path.setNullValue(VtPath::ATTRFLAG_PATH_SIZE);
    path.setPathSize(77);  // the value is kept, the null mark stays
    EXPECT_EQ(path.getPathSize(), 77u);
    EXPECT_TRUE(path.isValid(VtPath::ATTRFLAG_PATH_SIZE));
    EXPECT_TRUE(path.isNull(VtPath::ATTRFLAG_PATH_SIZE));
    EXPECT_FALSE(path.isValidAndNotNull(VtPath::ATTRFLAG_PATH_SIZE));

    path.setPathNo(4);
    // One field of this mask is null and the other is not. isNull() holds only when all the asked
    // fields are null, so the pair is valid and not null even though PATH_SIZE alone is null.
    const uint64_t both = VtPath::ATTRFLAG_PATH_SIZE | VtPath::ATTRFLAG_PATH_NO;
    EXPECT_TRUE(path.isValid(both));
    EXPECT_FALSE(path.isNull(both));
    EXPECT_TRUE(path.isValidAndNotNull(both));
    // A single unset field makes the whole mask invalid.
    EXPECT_FALSE(path.isValid(both | VtPath::ATTRFLAG_INODE));
    EXPECT_FALSE(path.isValidAndNotNull(both | VtPath::ATTRFLAG_INODE));
}

TEST(VtRecordsTest, PartitionKeepsUnknownTypeCodesAndWidths) {
    VtPartition partition;
    EXPECT_EQ(partition.getDriveLetter(), 0);
    partition.setPartitionType(0x400);  // the engine's HFS code, no constant here
    // This sector number needs 33 bits, so a 32-bit field would lose its top bit.
    partition.setStartSector(0x123456789ULL);
    EXPECT_EQ(partition.getPartitionType(), 0x400u);
    EXPECT_EQ(partition.getStartSector(), 0x123456789ULL);
    EXPECT_EQ(VtPartition::PARTITION_TYPE_NTFS, 0x100u);
    EXPECT_EQ(VtPartition::PARTITION_TYPE_EXFAT, 0x200u);

    VtExtension extension;
    extension.setEnableSearch(true);
    EXPECT_TRUE(extension.isEnableSearch());

    // The total size of 5000000000 lies above 4294967295 and must pass through constructor and
    // getter uncut.
    const VtExtensionStat stat("jpg", 3, 1, 5000000000ULL, 10);
    EXPECT_EQ(stat.getExtName(), "jpg");
    EXPECT_EQ(stat.getTotalFileNum(), 3u);
    EXPECT_EQ(stat.getDeletedFileNum(), 1u);
    EXPECT_EQ(stat.getTotalFileSize(), 5000000000ULL);
    EXPECT_EQ(stat.getDeletedFileSize(), 10u);
}
