// The carving operations of the facade without a socket: the format list and choice with
// their limits, the refused free-space search, and the listings, previews and recoveries
// of a session holding no result or another kind of result.
#include <gtest/gtest.h>

#include <functional>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "core/velto_session.h"
#include "facade_kit.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

// The facade and its session are shared by the whole process, so a reset on both sides keeps a
// result set here out of other tests.
class FacadeQuarnelo : public ::testing::Test {
protected:
    void SetUp() override {
        facade_ = VtMarvolinSpyImpl::getInstance();
        facade_->reset();
    }
    void TearDown() override { facade_->reset(); }
    VtMarvolinSpyImpl* facade_ = nullptr;
};

TEST_F(FacadeQuarnelo, FormatsAndTheirChoice) {
    VtMarvolin::Extensions rows;
    facade_->listQuarneloSearchableExtensions(rows);
    ASSERT_EQ(rows.size(), 323u);
    // The choice of formats lives in the facade, so the numbers enabled at the start are kept and
    // put back at the end.
    std::vector<uint32_t> enabled;
    for (const auto& r : rows)
        if (r->isEnableSearch())
            enabled.push_back(r->getExtensionNo());
    // The list is refused for its length, even though its 513 entries all name the same format.
    EXPECT_EQ(messageOf([&] { facade_->enableQuarneloSearchingExtensions(std::vector<uint32_t>(513, 1)); }),
              "The extensionNos[513] too many!");
    // 400 lies past the 323 listed formats.
    EXPECT_EQ(messageOf([&] { facade_->enableQuarneloSearchingExtensions({400}); }), "array index error");
    // A new choice replaces the old one instead of adding to it, and its order does not matter:
    // afterwards only 0 and 68 are enabled.
    facade_->enableQuarneloSearchingExtensions({68, 0});
    facade_->listQuarneloSearchableExtensions(rows);
    for (const auto& r : rows)
        EXPECT_EQ(r->isEnableSearch(), r->getExtensionNo() == 0 || r->getExtensionNo() == 68);
    facade_->enableQuarneloSearchingExtensions(enabled);
}

TEST_F(FacadeQuarnelo, WithoutAResultOrWithAnotherKind) {
    VtMarvolin::Paths paths;
    facade_->listQuarneloSearchedPaths(paths, 0, 10);
    EXPECT_TRUE(paths.empty());
    char buffer[64];
    // Starts at 99 so that the 0 below shows the call wrote it.
    uint32_t used = 99;
    EXPECT_EQ(facade_->readQuarneloFileContents({0}, buffer, sizeof(buffer), used), 0u);
    EXPECT_EQ(used, 0u);
    // Without a result, listing and reading answer empty, but a recovery is an error.
    EXPECT_EQ(messageOf([&] { facade_->recoveryQuarneloSearchedPaths("/tmp", 0, 0, 1); }),
              "The global session result type[0] not of Quarnelo searched files!");
    // A session result of the NTFS kind.
    velto_session_t* s = global_vaz_velto_session;
    // Static because the session keeps this address after the test body returns, until TearDown
    // resets it; the free function does nothing as the object is not on the heap.
    static int dummy;
    s->result = &dummy;
    s->free_result = [](void*) {};
    s->result_type = VELTO_RESULT_NTFS_UNDELETE;
    const std::string kind = "The global session result type[1] not of Quarnelo searched files!";
    // The kind has to be checked before the result is touched, since the pointer leads to a plain
    // int.
    EXPECT_EQ(messageOf([&] { facade_->listQuarneloSearchedPaths(paths, 0, 10); }), kind);
    EXPECT_EQ(messageOf([&] { facade_->readQuarneloFileContents({0}, buffer, sizeof(buffer), used); }), kind);
    EXPECT_EQ(messageOf([&] { facade_->recoveryQuarneloChoosedPaths("/tmp", {1}); }), kind);
    EXPECT_EQ(messageOf([&] { facade_->recoveryQuarneloSearchedPath("/tmp", 0); }), kind);
}

} // namespace
