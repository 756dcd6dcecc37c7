// The record and vector helpers as the host calls them through the descriptors.

#include <component/oxq/rtl/result.h>
#include <gtest/gtest.h>
#include <statistics/ser_helpers.h>
#include <statistics/ser_registry.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host_serializer.h"

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
namespace results = oxq::results;
using oxq::SerObjDescriptor;
using oxq::SerTypeInfo;

// Memory the host hands to Construct, filled with 0xAB so that what Construct leaves shows.
class Place {
public:
    // The 16 spare bytes pay for the alignment in get(), which skips at most 15 of them, so `size`
    // bytes remain behind the returned address.
    explicit Place(std::size_t size) : m_bytes(size + 16, 0xAB) {}
    // Rounds the buffer's start up to a multiple of 16. A start ending in 0x8 gives 16 - 8 = 8
    // bytes to skip; one already aligned gives 16, which the outer % 16 turns into 0. The vector
    // is not resized after construction, so repeated calls return the same address.
    void* get() { return m_bytes.data() + (16 - reinterpret_cast<std::uintptr_t>(m_bytes.data()) % 16) % 16; }

private:
    // Raw bytes only: a record built here does not end with the Place, so the tests call Destroy
    // themselves before it goes out of scope.
    std::vector<unsigned char> m_bytes;
};

// How Dump prints a four-byte number that Construct left alone: four filler bytes 0xAB, the same
// in either byte order.
const std::string Unset32 = "0xabababab";

// Expected lines for empty texts, one per name. The dumps are compared as whole strings, so the
// names must come in field-table order.
std::string strings(const std::string& prefix, std::initializer_list<const char*> names) {
    std::string out;
    for (const char* n : names) out += prefix + n + "=''\n";
    return out;
}

// The number follows both texts because the expected lines have to keep the order of the field
// table.
std::string fileNameInfo(const std::string& p) {
    return strings(p, {"name", "dir"}) + p + "dirTemplateCode=0x0\n";
}

// The file's name sits in a nested record, hence the extra "name." in the prefix. The 16 zero
// bytes of md5 are printed as one run of 32 digits without "0x", unlike the plain numbers.
std::string fileInfo(const std::string& p) {
    return fileNameInfo(p + "name.") + p + "urlFrom=''\n" + p + "fileSize=0x0\n" + p + "md5=[" +
           std::string(32, '0') + "]\n";
}

// `size` is the one default here that is not zero or empty, so this also shows that Construct runs
// the record's own initialisation and does not merely clear the memory.
std::string verdictInfo(const std::string& p) {
    return p + "size=0x44\n" + p + "behaviour=0x0\n" + p + "danger=0x0\n" + p + "status=0x0\n" + p +
           "type=0x0\n" + p + "name=''\n" + p + "categories=[]\n";
}

std::string moduleVersion(const std::string& p) {
    return p + "high=0x0\n" + p + "low=0x0\n" + p + "build=0x0\n" + p + "compilation=0x0\n";
}

// Hex of `bytes` filler bytes, two digits each: 32 bytes of an untouched hash become 64 digits.
std::string abHex(std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += "ab";
    return out;
}

// Construct with no source: each type's defaults, and nothing beyond them.
TEST(RecordHelper, ConstructWithoutSourceSetsTheDefaults) {
    struct Case {
        const char* name;
        const SerObjDescriptor* descriptor;
        std::string expected;
    };
    // An ObjectInfo built without a source gets its two texts, while its number and hash keep the
    // filler. ProcessInfo holds such a record as imageInfo, so the same lines appear under that
    // prefix.
    const std::string untouchedImage = strings("imageInfo.", {"filename", "path"}) +
                                       "imageInfo.pathTemplateCode=" + Unset32 + "\nimageInfo.hashSha256=[" +
                                       abHex(32) + "]\n";
    // The table is local to the test, so the descriptor pointers are read when the test runs and
    // can be stored by value, unlike in VectorFields below.
    const Case cases[] = {
        {"VerdictInfo", SerTypeInfo<avengine::VerdictInfo>::descriptor, verdictInfo("")},
        {"ClientOsInfo", SerTypeInfo<vx::ClientOsInfo>::descriptor, strings("", {"version", "servicePack"})},
        {"ModuleVersionInfo", SerTypeInfo<vx::ModuleVersionInfo>::descriptor, moduleVersion("")},
        {"FileNameInfo", SerTypeInfo<vx::rb::FileNameInfo>::descriptor, fileNameInfo("")},
        {"FileInfo", SerTypeInfo<vx::rb::FileInfo>::descriptor, fileInfo("")},
        {"FileMoveInfo", SerTypeInfo<vx::rb::FileMoveInfo>::descriptor,
         fileInfo("file_.") + fileNameInfo("newDestination_.")},
        {"ValueInfo", SerTypeInfo<vx::rb::ValueInfo>::descriptor, strings("", {"keyName_", "valueName_"})},
        {"StatBlock", SerTypeInfo<vx::rb::StatBlock>::descriptor,
         "filesDeleted_.size=0\nvaluesRestored_.size=0\nfilesCopied_.size=0\nfilesMoved_.size=0\n"
         "filesRestored_.size=0\n"},
        {"DetectedProcessInfo", SerTypeInfo<vx::gqt::DetectedProcessInfo>::descriptor,
         "name=''\nmd5=[]\ndir=''\ndirTemplateCode=0x0\nfirstSeenTime=0x0\nlinkedReason=0x0\nflags=0x0\n"
         "indexInGroup=0x1\nfileSize=0x0\nsha256=[]\nintegrityLevel=0x0\n"},
        {"DetectStatistics", SerTypeInfo<vx::gqt::DetectStatistics>::descriptor,
         strings("osInfo.", {"version", "servicePack"}) + verdictInfo("verdict.") +
             "recordId=0x0\nrecordVersion=0x0\nrecordType=0x0\nprocesses.size=0\n" +
             moduleVersion("vxVersion_.")},
        {"ObjectInfo", SerTypeInfo<ex::ObjectInfo>::descriptor,
         strings("", {"filename", "path"}) + "pathTemplateCode=" + Unset32 + "\nhashSha256=[" + abHex(32) +
             "]\n"},
        {"ProcessInfo", SerTypeInfo<ex::ProcessInfo>::descriptor, untouchedImage},
        {"StatisticItem", SerTypeInfo<ex::StatisticItem>::descriptor,
         "heuristicId=" + Unset32 + "\nheuristicState=" + Unset32 + "\nheuristicAction=" + Unset32 +
             "\naccountType=0x0\nsourceProcess=absent\ntargetProcess=absent\nsourceObject=absent\n"
             "targetObject=absent\n"},
        {"Statistics", SerTypeInfo<ex::Statistics>::descriptor, "statisticItems.size=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size comes from the descriptor and not from sizeof, so a descriptor that states too
        // small a size would leave Construct too little room.
        Place place(c.descriptor->size);
        c.descriptor->helper->Construct(place.get(), nullptr);
        EXPECT_EQ(c.expected, hostser::Dump(place.get(), *c.descriptor));
        // Destroy ends the record but leaves its memory alone, which here still belongs to the
        // Place.
        c.descriptor->helper->Destroy(place.get());
    }
}

TEST(RecordHelper, CreateAsksForTheRecordSizeAndCopiesTheSource) {
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& d = *SerTypeInfo<ex::StatisticItem>::descriptor;
    {
        // The source lives in an inner block so that its texts are given back before the final
        // check for outstanding blocks.
        const ex::StatisticItem source = fixtures::FullItem(*allocator);
        // The item itself is on the stack, so this counts only what its eight texts take from the
        // allocator.
        const std::size_t sourceBytes = allocator->OutstandingBytes();

        void* copy = d.helper->Create(&source, allocator.get());
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(hostser::Dump(&source, d), hostser::Dump(copy, d));
        // The record's block, of the size the host reads in the descriptor, plus copies of the
        // eight texts.
        EXPECT_EQ(2 * sourceBytes + d.size, allocator->OutstandingBytes());
        // Release takes two steps in this order: Destroy gives back the texts while the record can
        // still be read, then Free gives back the record's own block.
        d.helper->Destroy(copy);
        allocator->Free(copy);
        EXPECT_EQ(sourceBytes, allocator->OutstandingBytes());
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

TEST(RecordHelper, CreateWithoutMemoryAnswersNullAndCallsNothingElse) {
    // Declared before the source, and so destroyed after it: the source's texts need the allocator
    // when they are released.
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& d = *SerTypeInfo<ex::StatisticItem>::descriptor;
    const ex::StatisticItem source = fixtures::FullItem(*allocator);
    const std::uint64_t before = allocator->TotalAllocations();

    // Makes the very next allocation fail, which for Create is the record's own block.
    allocator->FailAllocation(1);
    EXPECT_EQ(nullptr, d.helper->Create(&source, allocator.get()));
    EXPECT_EQ(1u, allocator->FailedAllocations());
    // The total is unchanged even though one request was made, so this counter leaves failed
    // requests out; they show in FailedAllocations.
    EXPECT_EQ(before, allocator->TotalAllocations()) << "no text was copied";
    // Without an allocator there is nowhere to take the block from, and Create answers null here
    // too.
    EXPECT_EQ(nullptr, d.helper->Create(nullptr, nullptr));
}

// A copy that runs out of memory half-way lets no exception out (the host could not catch it):
// Create answers null and keeps no block, Construct leaves the default record, and Assign leaves
// a whole record behind; each gives every block back once destroyed.
TEST(RecordHelper, FailedCopiesLetNoExceptionOut) {
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& d = *SerTypeInfo<ex::StatisticItem>::descriptor;
    const ex::StatisticItem source = fixtures::FullItem(*allocator);
    // The source's own blocks form the baseline. Every failed copy below has to bring the count
    // back to it.
    const std::size_t blocks = allocator->OutstandingBlocks();
    // Starts at 2 because the test above covers the failure of the first allocation.
    for (std::uint32_t nth = 2; nth <= 9; ++nth) {  // the record's block, then each of the 8 texts
        SCOPED_TRACE("Create, failing allocation " + std::to_string(nth));
        allocator->FailAllocation(nth);
        // A non-null start value, so that the null checked below must have come from Create.
        void* copy = reinterpret_cast<void*>(1);
        EXPECT_NO_THROW(copy = d.helper->Create(&source, allocator.get()));
        EXPECT_EQ(nullptr, copy);
        // With nth = 9 the record's block and seven texts were already taken, so eight blocks have
        // to be returned before Create answers.
        EXPECT_EQ(blocks, allocator->OutstandingBlocks());
    }
    // What the default record sets: from accountType on (the three numbers before it keep what
    // the memory held, here what the failed copy had written).
    const auto defined = [&](void* record) {
        const std::string dump = hostser::Dump(record, d);
        return dump.substr(dump.find("accountType="));
    };
    // The reference comes from a real Construct without a source, so the loop below compares two
    // results of the same helper and needs no second copy of the expected text.
    const std::string defaults = [&] {
        Place place(sizeof(ex::StatisticItem));
        d.helper->Construct(place.get(), nullptr);
        std::string dump = defined(place.get());
        d.helper->Destroy(place.get());
        return dump;
    }();
    // Construct works in memory it is given, so there is no block for the record and the count
    // starts at the first text. It takes no allocator argument either: the failure set on the
    // source's allocator is what reaches the copies.
    for (std::uint32_t nth = 1; nth <= 8; ++nth) {  // each of the 8 texts
        SCOPED_TRACE("Construct, failing allocation " + std::to_string(nth));
        Place place(sizeof(ex::StatisticItem));
        allocator->FailAllocation(nth);
        EXPECT_NO_THROW(d.helper->Construct(place.get(), &source));
        // Ends the failure mode before the record is used further, so nothing left of it can
        // affect the rest of this pass or the next.
        allocator->StopFailing();
        EXPECT_EQ(defaults, defined(place.get()));
        // The host destroys a record after Construct whether or not the copy succeeded, so Destroy
        // must also accept the default record left by a failure.
        d.helper->Destroy(place.get());
        EXPECT_EQ(blocks, allocator->OutstandingBlocks());
    }
    for (std::uint32_t nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE("Assign, failing allocation " + std::to_string(nth));
        // A fresh target for each pass. Its destructor runs at the end of the pass and returns
        // whatever Assign managed to copy, which is why the block count is checked only after the
        // loop.
        ex::StatisticItem target{};
        allocator->FailAllocation(nth);
        EXPECT_NO_THROW(d.helper->Assign(&source, &target));
        allocator->StopFailing();
        (void)hostser::Dump(&target, d);  // every member still readable
    }
    EXPECT_EQ(blocks, allocator->OutstandingBlocks());
    allocator->StopFailing();
    EXPECT_TRUE(allocator->Errors().empty());
}

TEST(RecordHelper, AssignOfStatisticsReplacesTheItems) {
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& d = *SerTypeInfo<ex::Statistics>::descriptor;
    {
        // Binds the vector to the counting allocator, so its element buffer is counted along with
        // the texts inside the items.
        ex::Statistics source{
            oxq::types::vector_t<ex::StatisticItem>(oxq::Allocator<ex::StatisticItem>(allocator.get()))};
        source.statisticItems.push_back(fixtures::FullItem(*allocator));
        ex::Statistics target;
        // Three items already in the target tell replacing from appending: the dump must
        // afterwards show size 1, not 4.
        target.statisticItems.append(3);

        d.helper->Assign(&source, &target);
        EXPECT_EQ(hostser::Dump(&source, d), hostser::Dump(&target, d));
        // The target was built without naming an allocator. After the assignment its vector uses
        // the source's, so that allocator has to outlive the target as well.
        EXPECT_EQ(allocator.get(), target.statisticItems.get_allocator().host());

        const std::string before = hostser::Dump(&target, d);
        const std::uint64_t allocations = allocator->TotalAllocations();
        // Assigning a record to itself must leave the items alone. An implementation that cleared
        // the target first would lose its source; the unchanged allocation total shows that
        // nothing is copied either.
        d.helper->Assign(&target, &target);
        EXPECT_EQ(before, hostser::Dump(&target, d));
        EXPECT_EQ(allocations, allocator->TotalAllocations());
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

// ---- vector helpers

struct VectorField {
    // Label for SCOPED_TRACE only; the lookup uses `field`.
    const char* name;
    // Address of the pointer and not its value, so `**v.owner` reads the descriptor when the test
    // runs.
    const SerObjDescriptor* const* owner;
    const char* field;
};

// Pointers to the descriptor pointers: the table is built before the load steps may have run.
const VectorField VectorFields[] = {
    {"VerdictInfo.categories", &SerTypeInfo<avengine::VerdictInfo>::descriptor, "categories"},
    {"FileInfo.md5", &SerTypeInfo<vx::rb::FileInfo>::descriptor, "md5"},
    {"DetectedProcessInfo.md5", &SerTypeInfo<vx::gqt::DetectedProcessInfo>::descriptor, "md5"},
    {"DetectedProcessInfo.sha256", &SerTypeInfo<vx::gqt::DetectedProcessInfo>::descriptor, "sha256"},
    {"StatBlock.filesDeleted_", &SerTypeInfo<vx::rb::StatBlock>::descriptor, "filesDeleted_"},
    {"StatBlock.valuesRestored_", &SerTypeInfo<vx::rb::StatBlock>::descriptor, "valuesRestored_"},
    {"StatBlock.filesCopied_", &SerTypeInfo<vx::rb::StatBlock>::descriptor, "filesCopied_"},
    {"StatBlock.filesMoved_", &SerTypeInfo<vx::rb::StatBlock>::descriptor, "filesMoved_"},
    {"StatBlock.filesRestored_", &SerTypeInfo<vx::rb::StatBlock>::descriptor, "filesRestored_"},
    {"DetectStatistics.processes", &SerTypeInfo<vx::gqt::DetectStatistics>::descriptor, "processes"},
    {"Statistics.statisticItems", &SerTypeInfo<ex::Statistics>::descriptor, "statisticItems"},
};

// Element descriptor and size as the host needs them to walk the elements.
TEST(VectorHelper, DescribesItsElements) {
    for (const VectorField& v : VectorFields) {
        SCOPED_TRACE(v.name);
        // The names in VectorFields must match the field tables exactly, because the result of
        // FindField is dereferenced at once.
        const oxq::SerFieldDescriptor& f = *hostser::FindField(**v.owner, v.field);
        oxq::SerVectorHelper& helper = hostser::VectorHelperOf(f);
        const SerObjDescriptor* element = SerTypeInfo<ex::Statistics>::descriptor;  // must be overwritten
        std::uint32_t size = 0;
        ASSERT_EQ(0u, helper.GetItemSize(&size));
        // A vector of records names the element's descriptor, which must agree with the field's
        // type code and with the item size used to step through the elements.
        if (f.flags == oxq::ser::field::RecordVector) {
            ASSERT_EQ(0u, helper.GetItemDescriptor(&element));
            ASSERT_NE(nullptr, element);
            EXPECT_EQ(f.type, element->serId);
            EXPECT_EQ(element->size, size);
        } else {
            // Scalars have no descriptor: the answer is NotFound, and the out pointer is set to
            // null, not left as it was. The size is 4 for U32, as in categories, and 1 for the
            // byte vectors.
            EXPECT_EQ(results::NotFound, helper.GetItemDescriptor(&element));
            EXPECT_EQ(nullptr, element);
            EXPECT_EQ(f.type == oxq::ser::type::U32 ? 4u : 1u, size);
        }
    }
}

// Null pointers and an index at the end are refused without writing the out value.
TEST(VectorHelper, RefusesNullPointersAndIndexesPastTheEnd) {
    // Stays empty, so index 0 is already past the end.
    vx::rb::StatBlock block;
    avengine::VerdictInfo verdict;
    // Two elements make 0 and 1 the valid indexes and 2 the first one refused.
    verdict.categories.append(2);
    vx::rb::FileInfo file;
    struct Case {
        const char* name;
        oxq::SerVectorHelper& helper;
        void* member;
        // Serves both as the count GetSize must report and as the first index GetItem must refuse.
        std::uint32_t size;
        void* last;  // address of the last element
    };
    const Case cases[] = {
        {"empty record vector",
         hostser::VectorHelperOf(
             *hostser::FindField(*SerTypeInfo<vx::rb::StatBlock>::descriptor, "filesMoved_")),
         &block.filesMoved_, 0, nullptr},
        {"u32 vector",
         hostser::VectorHelperOf(
             *hostser::FindField(*SerTypeInfo<avengine::VerdictInfo>::descriptor, "categories")),
         &verdict.categories, 2, &verdict.categories[1]},
        {"u8[16]",
         hostser::VectorHelperOf(*hostser::FindField(*SerTypeInfo<vx::rb::FileInfo>::descriptor, "md5")),
         file.md5, 16, file.md5 + 15},
    };
    // Only its address matters: `item` starts there, so a refused GetItem that wrote anything
    // would show.
    int marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from the three expected counts 0, 2 and 16, so the later check passes only if
        // GetSize wrote the value.
        std::uint32_t count = 99;
        void* item = &marker;
        EXPECT_EQ(results::InvalidArgument, c.helper.Resize(nullptr, 1));
        EXPECT_EQ(results::InvalidArgument, c.helper.GetSize(nullptr, &count));
        EXPECT_EQ(results::InvalidArgument, c.helper.GetSize(c.member, nullptr));
        EXPECT_EQ(results::InvalidArgument, c.helper.GetItem(nullptr, 0, &item));
        EXPECT_EQ(results::InvalidArgument, c.helper.GetItem(c.member, 0, nullptr));
        EXPECT_EQ(results::InvalidArgument, c.helper.GetItem(c.member, c.size, &item));
        EXPECT_EQ(&marker, item);
        EXPECT_EQ(results::InvalidArgument, c.helper.GetItemDescriptor(nullptr));
        EXPECT_EQ(results::InvalidArgument, c.helper.GetItemSize(nullptr));
        ASSERT_EQ(0u, c.helper.GetSize(c.member, &count));
        EXPECT_EQ(c.size, count);
        // For the empty vector size - 1 would wrap round to the largest 32-bit index, so there is
        // no last element to ask for.
        if (c.size != 0) {
            ASSERT_EQ(0u, c.helper.GetItem(c.member, c.size - 1, &item));
            EXPECT_EQ(c.last, item);
        }
    }
}

TEST(VectorHelper, ResizesStatisticItems) {
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& d = *SerTypeInfo<ex::Statistics>::descriptor;
    oxq::SerVectorHelper& helper = hostser::VectorHelperOf(*hostser::FindField(d, "statisticItems"));
    // Items added by Resize have every number zeroed. Construct without a source differs: it
    // leaves the first three numbers as the memory held them.
    const std::string defaultItem =
        "heuristicId=0x0\nheuristicState=0x0\nheuristicAction=0x0\naccountType=0x0\nsourceProcess=absent\n"
        "targetProcess=absent\nsourceObject=absent\ntargetObject=absent\n";
    // Asks the helper for the item's address on each call, because a Resize that grows the vector
    // may move the elements.
    auto itemDump = [&](ex::Statistics& s, std::uint32_t i) {
        void* item = nullptr;
        EXPECT_EQ(0u, helper.GetItem(&s.statisticItems, i, &item));
        return hostser::Dump(item, *SerTypeInfo<ex::StatisticItem>::descriptor);
    };
    {
        ex::Statistics s{
            oxq::types::vector_t<ex::StatisticItem>(oxq::Allocator<ex::StatisticItem>(allocator.get()))};
        for (int i = 0; i < 3; ++i) s.statisticItems.push_back(fixtures::FullItem(*allocator));
        const std::string first = itemDump(s, 0);
        // Four objects with two texts each, every text long enough to need its own block.
        const std::size_t blocksPerItem = 8;
        const std::size_t blocks = allocator->OutstandingBlocks();
        const ex::StatisticItem* buffer = s.statisticItems.data();

        // 3 to 1: the second and third items go, their texts with them; the buffer stays.
        ASSERT_EQ(0u, helper.Resize(&s.statisticItems, 1));
        EXPECT_EQ(1u, s.statisticItems.size());
        EXPECT_EQ(buffer, s.statisticItems.data());
        // The three items hold 24 text blocks. Dropping two must return 16, while the vector's
        // buffer stays counted on both sides.
        EXPECT_EQ(blocks - 2 * blocksPerItem, allocator->OutstandingBlocks());
        EXPECT_EQ(first, itemDump(s, 0));

        // 1 to 4: three items with every number 0 and nothing present.
        ASSERT_EQ(0u, helper.Resize(&s.statisticItems, 4));
        ASSERT_EQ(4u, s.statisticItems.size());
        EXPECT_EQ(first, itemDump(s, 0));
        for (std::uint32_t i = 1; i < 4; ++i) EXPECT_EQ(defaultItem, itemDump(s, i)) << "item " << i;

        // Growing without memory, or beyond the largest count, answers "Out of memory" and
        // leaves the vector as it was.
        const ex::StatisticItem* before = s.statisticItems.data();
        allocator->FailAllocation(1);
        // Expects that a fifth item does not fit the present buffer, so that Resize has to
        // allocate and meets the failure.
        EXPECT_EQ(results::OutOfMemory, helper.Resize(&s.statisticItems, 5));
        allocator->StopFailing();
        // Here the allocator works again, so the refusal depends on the count itself.
        EXPECT_EQ(results::OutOfMemory,
                  helper.Resize(&s.statisticItems, oxq::types::vector_t<ex::StatisticItem>::MaxCount + 1));
        EXPECT_EQ(4u, s.statisticItems.size());
        EXPECT_EQ(before, s.statisticItems.data());
        EXPECT_EQ(first, itemDump(s, 0));

        // Asking for the present size succeeds without moving the elements.
        EXPECT_EQ(0u, helper.Resize(&s.statisticItems, 4));
        EXPECT_EQ(before, s.statisticItems.data());
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
    EXPECT_TRUE(allocator->Errors().empty());
}

TEST(VectorHelper, FixedArrayKeepsSixteenBytes) {
    oxq::SerVectorHelper& helper =
        hostser::VectorHelperOf(*hostser::FindField(*SerTypeInfo<vx::rb::FileInfo>::descriptor, "md5"));
    // The helper takes the address of the member, so a bare array of the right length is enough
    // and no FileInfo is needed.
    std::uint8_t md5[16] = {};
    struct Case {
        std::uint32_t count;
        oxq::result_t expected;
    };
    // A fixed array can neither grow nor shrink: only its own length is accepted, and 0 is refused
    // just like 15 and 17.
    for (const Case& c : {Case{16, 0}, Case{15, results::Unexpected}, Case{17, results::Unexpected},
                          Case{0, results::Unexpected}}) {
        EXPECT_EQ(c.expected, helper.Resize(md5, c.count)) << "count " << c.count;
    }
    std::uint32_t count = 0;
    ASSERT_EQ(0u, helper.GetSize(md5, &count));
    EXPECT_EQ(16u, count);
}

TEST(VectorHelper, NoVectorHelperSupportsNothing) {
    oxq::NoSerVectorHelperImpl<void> none;
    // The calls go through the base reference, the way the host reaches any vector helper.
    oxq::SerVectorHelper& helper = none;
    // Used both as the member and as the out value. A call that wrote a count or a size would
    // change the 7.
    std::uint32_t value = 7;
    void* item = &value;
    // Starts non-null because this helper must leave the pointer alone, whereas the helpers of
    // scalar vectors set it to null.
    const SerObjDescriptor* descriptor = SerTypeInfo<ex::Statistics>::descriptor;
    EXPECT_EQ(results::NotSupported, helper.Resize(&value, 1));
    EXPECT_EQ(results::NotSupported, helper.GetSize(&value, &value));
    EXPECT_EQ(results::NotSupported, helper.GetItem(&value, 0, &item));
    EXPECT_EQ(results::NotSupported, helper.GetItemDescriptor(&descriptor));
    EXPECT_EQ(results::NotSupported, helper.GetItemSize(&value));
    EXPECT_EQ(7u, value);
    EXPECT_EQ(&value, item);
    EXPECT_EQ(SerTypeInfo<ex::Statistics>::descriptor, descriptor);
}

}  // namespace
