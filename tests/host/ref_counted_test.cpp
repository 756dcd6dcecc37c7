/*
 * Tests host::RefCounted with a class that implements two interfaces. Lookup by id must give the
 * address of the matching sub-object and add a reference, and the count is shared by both
 * interfaces. A flag outside the object records its destruction, so it can be read after the
 * object is gone.
 */
#include <component/oxq/rtl/services.h>
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/ref_counted.h>

namespace {

// Two interfaces on one object: lookup must hand out the right sub-object for each.
class Dual final : public host::RefCounted<Dual, oxq::IRunnable, oxq::IObjectFactory> {
public:
    explicit Dual(bool* destroyed) : m_destroyed(destroyed) {}
    ~Dual() { *m_destroyed = true; }
    void OXQ_STDCALL Run() override {}
    oxq::result_t OXQ_STDCALL CreateInstance(oxq::IServiceLocator*, oxq::iid_t, void**) override { return 0; }

private:
    // Points to a variable of the test, which must outlive the object because the destructor
    // writes to it.
    bool* m_destroyed;
};

TEST(RefCounted, QueryInterfaceAnswersEachInterfaceAndIdZero) {
    bool destroyed = false;
    auto dual = host::make<Dual>(&destroyed);
    struct Case {
        const char* name;
        oxq::iid_t iid;
        oxq::result_t result;
        void* expected;
    };
    // The two bases lie at different addresses within the object. The casts yield the exact
    // pointer for each, so an answer with the wrong base fails the comparison.
    const Case cases[] = {
        {"id 0 gives the first", 0, 0, static_cast<oxq::IRunnable*>(dual.get())},
        {"first by id", oxq::IRunnable::IID, 0, static_cast<oxq::IRunnable*>(dual.get())},
        {"second by id", oxq::IObjectFactory::IID, 0, static_cast<oxq::IObjectFactory*>(dual.get())},
        {"unknown id", oxq::ITracer::IID, 0x80000001, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = &destroyed;  // anything but null: a failed lookup must clear it
        EXPECT_EQ(c.result, dual->QueryInterface(c.iid, &out));
        EXPECT_EQ(c.expected, out);
        // A successful lookup raises the count from 1 to 2; a failed one must leave it at 1.
        EXPECT_EQ(c.result == 0 ? 2u : 1u, dual->RefCount());
        // Gives back the reference from the lookup, so the next case starts from 1 again.
        if (out != nullptr) static_cast<oxq::IObject*>(out)->Release();
    }
    EXPECT_FALSE(destroyed);
}

TEST(RefCounted, LastReleaseThroughAnyInterfaceDestroysOnce) {
    bool destroyed = false;
    // A new object starts with one reference, owned by its creator, so no Ref is used here and the
    // counts stay visible: 2 after AddRef, then 1, then 0.
    Dual* dual = new Dual(&destroyed);
    oxq::IObjectFactory* factory = dual;
    EXPECT_EQ(2u, factory->AddRef());
    EXPECT_EQ(1u, static_cast<oxq::IRunnable*>(dual)->Release());
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0u, factory->Release());
    EXPECT_TRUE(destroyed);
}

}  // namespace
