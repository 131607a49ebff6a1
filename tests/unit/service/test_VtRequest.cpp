/*
 * Checks how a request keeps its named parameters and how its instruction constants are spelled.
 * One request is filled, queried through both look-ups, one reporting presence in a flag and one
 * taking a fallback, and then emptied by reset.
 */
#include <gtest/gtest.h>

#include "VtRequest.h"

using velto::marvolin::VtRequest;

TEST(VtRequestTest, ParametersKeepTheirFirstValue) {
    VtRequest request;
    request.setInstruction("list_partitions");
    request.setRequestId("r9");
    request.addParameter("diskNo", "1");
    request.addParameter("diskNo", "2");
    request.addParameter("empty", "");

    bool found = false;
    EXPECT_EQ(request.getParameter("diskNo", found), "1");
    EXPECT_TRUE(found);
    // An empty value and an absent name both return "", so only the flag tells them apart.
    EXPECT_EQ(request.getParameter("empty", found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(request.getParameter("absent", found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(request.getParameter("absent", std::string("dflt")), "dflt");
    EXPECT_EQ(request.getParameter("diskNo", std::string("dflt")), "1");

    // Reset clears the instruction, the id and the parameters together, so no value carries over
    // into the next use of the object.
    request.reset();
    EXPECT_EQ(request.getInstruction(), "");
    EXPECT_EQ(request.getRequestId(), "");
    request.getParameter("diskNo", found);
    EXPECT_FALSE(found);
}

// The texts are compared literally since a constant's name need not match its text:
// INSTRUCTION_PARTITIONS is "list_partitions".
TEST(VtRequestTest, InstructionNames) {
    EXPECT_EQ(VtRequest::INSTRUCTION_LIST_DISKS, "list_disks");
    EXPECT_EQ(VtRequest::INSTRUCTION_PARTITIONS, "list_partitions");
    EXPECT_EQ(VtRequest::INSTRUCTION_TERMINATE_CURRENT_TASK, "terminate_currentTask");
    EXPECT_EQ(VtRequest::INSTRUCTION_RECOVERY_QUARNELO_CHOOSED_PATHS,
              "recovery_quarnelo_choosed_paths");
    EXPECT_EQ(VtRequest::INSTRUCTION_START_NTFS_UNDELETE_SPECIFIED_RANGE_PATHS_THREAD,
              "start_ntfs_undelete_specified_range_paths_thread");
    EXPECT_EQ(VtRequest::INSTRUCTION_READ_SUIT_QUARNELO_FILE_CONTENTS,
              "read_suit_quarnelo_file_contents");
    EXPECT_EQ(VtRequest::INSTRUCTION_RESET, "reset");
}
