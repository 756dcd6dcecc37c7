/*
 * Follows the reference counts of stack-held CountingAllocator objects while objptr_t copies,
 * moves, attaches and detaches them. The pointers live in inner blocks, so their destructors have
 * run before the last counts are compared with zero.
 */
#include <component/oxq/rtl/objptr.h>
#include <gtest/gtest.h>

#include <utility>

#include "counting_allocator.h"

namespace {

using oxq::objptr_t;
using oxq::test::CountingAllocator;

TEST(ObjPtr, EveryReferenceTakenIsReleasedOnce) {
    CountingAllocator a;
    CountingAllocator b;
    {
        objptr_t<oxq::IAllocator> p(&a);
        EXPECT_EQ(1u, a.Refs());
        objptr_t<oxq::IAllocator> copy(p);
        EXPECT_EQ(2u, a.Refs());
        copy = p;  // same object: referenced before the old one goes
        EXPECT_EQ(2u, a.Refs());

        p = std::move(p);
        EXPECT_EQ(&a, p.get()) << "moved onto itself, it keeps its reference";
        EXPECT_EQ(2u, a.Refs());

        objptr_t<oxq::IAllocator> other(&b);
        // The move takes p's reference over without adding one: a stays at 2, held by `copy` and
        // `other`, while b falls from 1 to 0.
        other = std::move(p);
        EXPECT_EQ(0u, b.Refs()) << "the old reference released exactly once";
        EXPECT_EQ(2u, a.Refs());
        EXPECT_EQ(nullptr, p.get());

        objptr_t<oxq::IAllocator> moved(std::move(other));
        EXPECT_EQ(nullptr, other.get());
        EXPECT_EQ(2u, a.Refs());
    }
    EXPECT_EQ(0u, a.Refs());
    EXPECT_EQ(0u, b.Refs());
}

TEST(ObjPtr, OutPointerAttachAndDetach) {
    CountingAllocator a;
    {
        objptr_t<oxq::IAllocator> p;
        // A call that fills the out-pointer hands over one reference, which the objptr_t owns.
        ASSERT_EQ(0u, a.QueryInterface(oxq::IAllocator::IID, reinterpret_cast<void**>(p.Ref())));
        EXPECT_EQ(&a, p.get());
        EXPECT_EQ(1u, a.Refs());
        // Reused while holding: the old reference is not lost.
        ASSERT_EQ(0u, a.QueryInterface(0, reinterpret_cast<void**>(p.Ref())));
        EXPECT_EQ(1u, a.Refs());

        // Detach hands the reference to `raw` without releasing it and Attach takes it back
        // without adding one, so the count stays 1 until Release() drops it and empties p.
        oxq::IAllocator* raw = p.Detach();
        EXPECT_EQ(nullptr, p.get());
        EXPECT_EQ(1u, a.Refs());
        p.Attach(raw);
        EXPECT_EQ(1u, a.Refs());
        p.Release();
        EXPECT_EQ(0u, a.Refs());
        EXPECT_FALSE(p);
    }
    EXPECT_EQ(0u, a.Refs());
}

}  // namespace
