// The boundary of the storage's host-facing operations: whatever is thrown inside, of any type,
// comes out as a result code and a trace line, never as an exception (a host built with another
// C++ ABI could not catch it).

#include <component/oxq/rtl/result.h>
#include <gtest/gtest.h>
#include <host/excluder.h>
#include <host/ref.h>

#include <string>
#include <vector>

#include "query_support.h"

namespace {

using namespace query_test;

// Not derived from std::exception: only a catch-all stops it.
struct Foreign {};

class BoundaryTest : public LogTest {};

TEST_F(BoundaryTest, ANonStandardExceptionInAReCheckIsAnUnknownException) {
    const Ids ids{Add(1, 1), Add(1, 2), Add(1, 3)};
    const auto excluder = host::make<host::Excluder>();
    excluder->SetRule([](const auto&) -> bool { throw Foreign{}; });
    TakeLines();

    oxq::result_t res = 0;
    EXPECT_NO_THROW(res = m_storage->UpdateByExcludes(excluder.get()));
    EXPECT_EQ(res, oxq::results::UnknownException);
    EXPECT_EQ(Types(ids), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(Traced(),
              std::vector<std::string>{"500 zd\tzd::Storage::UpdateByExcludes\terror: unknown exception"});
}

TEST_F(BoundaryTest, ANonStandardExceptionFromTheListenerLeavesTheSaveDone) {
    m_listener->SetHook([](const auto&) { throw Foreign{}; });
    oxq::result_t res = 1;
    EXPECT_NO_THROW(res = m_storage->SaveDetectInfo(save_test::Detection(1, 1, "p", 5, "d")));
    EXPECT_EQ(res, 0u) << "the save was committed before the listener was told";
    EXPECT_EQ(Scalar("select count(*) from detect;"), 1);
}

}  // namespace
