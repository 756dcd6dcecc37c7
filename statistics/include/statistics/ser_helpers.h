#pragma once
// The helper objects the host calls through the descriptors: a record helper per registered
// type (make, copy, destroy records it has no declaration of) and a vector helper per vector or
// 16-byte array member (walk and resize it). Every helper is a stateless constant object of
// static lifetime; none is reference-counted.

#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/vector.h>
#include <component/oxq/rtl/vector_result.h>
#include <statistics/ser_descriptor.h>
#include <statistics/ser_registry.h>

#include <cstdint>
#include <new>
#include <type_traits>

namespace oxq {

// The host cannot catch what this library throws (it may be built with another C++ ABI), so no
// operation lets an exception out: a copy that runs out of memory gives a default record in
// Construct, null from Create, and leaves the target of Assign a whole record.
template <class T>
class SerObjDescriptorImpl final : public SerObjDescriptorHelper {
    static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_destructible_v<T>,
                  "the fallback of a failed copy must not fail itself");

public:
    constexpr SerObjDescriptorImpl() noexcept = default;

    // Default construction leaves what the type does not default as the memory held it (the
    // numbers of a StatisticItem, the code and hash of an ObjectInfo).
    void OXQ_STDCALL Construct(void* place, const void* source) noexcept override {
        if (!construct(place, source)) {
            ::new (place) T;
        }
    }

    // Null when the allocator gives no memory or the copy fails; a failed copy gives the block
    // back first, so that the host is not left with a block it cannot know about.
    void* OXQ_STDCALL Create(const void* source, IAllocator* allocator) noexcept override {
        if (allocator == nullptr) {
            return nullptr;
        }
        void* const block = allocator->Alloc(static_cast<std::uint32_t>(sizeof(T)));
        if (block == nullptr) {
            return nullptr;
        }
        if (!construct(block, source)) {
            (void)allocator->Free(block);
            return nullptr;
        }
        return block;
    }

    void OXQ_STDCALL Destroy(void* object) noexcept override { static_cast<T*>(object)->~T(); }

    // A failed copy leaves the target as far as it was assigned: a whole record still.
    void OXQ_STDCALL Assign(const void* source, void* target) noexcept override {
        try {
            *static_cast<T*>(target) = *static_cast<const T*>(source);
        } catch (...) {
            // Nothing to report: the slot has no result, and nothing may leave it.
        }
    }

    bool OXQ_STDCALL QueryFlag() noexcept override { return false; }

private:
    // A record at `place`: the default one without a source, else a copy. False, with nothing
    // built, when the copy fails.
    static bool construct(void* place, const void* source) noexcept {
        if (source == nullptr) {
            ::new (place) T;
            return true;
        }
        try {
            ::new (place) T(*static_cast<const T*>(source));
            return true;
        } catch (...) {
            return false;
        }
    }
};

// The vector helper of a member of type V: a framework vector, or the fixed array u8[16].
template <class V>
class SerVectorHelperImpl;

template <class E>
class SerVectorHelperImpl<types::vector_t<E>> final : public SerVectorHelper {
    using Vector = types::vector_t<E>;

public:
    constexpr SerVectorHelperImpl() noexcept = default;

    // Shrinking destroys the elements behind `count`; growing appends default elements (all
    // numbers 0 for a StatisticItem). A failure is answered with its result code.
    result_t OXQ_STDCALL Resize(void* vector, std::uint32_t count) noexcept override {
        if (vector == nullptr) {
            return results::InvalidArgument;
        }
        return detail::ResizeVector(*static_cast<Vector*>(vector), count);
    }

    result_t OXQ_STDCALL GetSize(const void* vector, std::uint32_t* count) noexcept override {
        if (vector == nullptr || count == nullptr) {
            return results::InvalidArgument;
        }
        *count = static_cast<const Vector*>(vector)->size();
        return results::NoError;
    }

    // The element's address inside the buffer, valid until the vector changes.
    result_t OXQ_STDCALL GetItem(void* vector, std::uint32_t index, void** item) noexcept override {
        if (vector == nullptr || item == nullptr) {
            return results::InvalidArgument;
        }
        Vector& v = *static_cast<Vector*>(vector);
        if (index >= v.size()) {
            return results::InvalidArgument;
        }
        *item = v.data() + index;
        return results::NoError;
    }

    // Numbers have no descriptor: null and "Not found". A record's pointer is read at the call,
    // so an empty pointer also answers "Not found".
    result_t OXQ_STDCALL GetItemDescriptor(const SerObjDescriptor** descriptor) noexcept override {
        if (descriptor == nullptr) {
            return results::InvalidArgument;
        }
        if constexpr (SerRegistered<E>) {
            *descriptor = SerTypeInfo<E>::descriptor;
        } else {
            *descriptor = nullptr;
        }
        return *descriptor != nullptr ? results::NoError : results::NotFound;
    }

    result_t OXQ_STDCALL GetItemSize(std::uint32_t* size) noexcept override {
        if (size == nullptr) {
            return results::InvalidArgument;
        }
        *size = static_cast<std::uint32_t>(sizeof(E));
        return results::NoError;
    }
};

// A 16-byte array offered as a vector of 16 bytes that cannot change its length.
template <>
class SerVectorHelperImpl<std::uint8_t[16]> final : public SerVectorHelper {
public:
    static constexpr std::uint32_t Length = 16;

    constexpr SerVectorHelperImpl() noexcept = default;

    result_t OXQ_STDCALL Resize(void* array, std::uint32_t count) noexcept override {
        if (array == nullptr) {
            return results::InvalidArgument;
        }
        return count == Length ? results::NoError : results::Unexpected;
    }

    result_t OXQ_STDCALL GetSize(const void* array, std::uint32_t* count) noexcept override {
        if (array == nullptr || count == nullptr) {
            return results::InvalidArgument;
        }
        *count = Length;
        return results::NoError;
    }

    result_t OXQ_STDCALL GetItem(void* array, std::uint32_t index, void** item) noexcept override {
        if (array == nullptr || item == nullptr || index >= Length) {
            return results::InvalidArgument;
        }
        *item = static_cast<std::uint8_t*>(array) + index;
        return results::NoError;
    }

    result_t OXQ_STDCALL GetItemDescriptor(const SerObjDescriptor** descriptor) noexcept override {
        if (descriptor == nullptr) {
            return results::InvalidArgument;
        }
        *descriptor = nullptr;
        return results::NotFound;
    }

    result_t OXQ_STDCALL GetItemSize(std::uint32_t* size) noexcept override {
        if (size == nullptr) {
            return results::InvalidArgument;
        }
        *size = 1;
        return results::NoError;
    }
};

// The vector helper of a member that is not a vector: every operation answers "Not supported".
template <class T>
class NoSerVectorHelperImpl;

template <>
class NoSerVectorHelperImpl<void> final : public SerVectorHelper {
public:
    constexpr NoSerVectorHelperImpl() noexcept = default;

    result_t OXQ_STDCALL Resize(void*, std::uint32_t) noexcept override { return results::NotSupported; }
    result_t OXQ_STDCALL GetSize(const void*, std::uint32_t*) noexcept override {
        return results::NotSupported;
    }
    result_t OXQ_STDCALL GetItem(void*, std::uint32_t, void**) noexcept override {
        return results::NotSupported;
    }
    result_t OXQ_STDCALL GetItemDescriptor(const SerObjDescriptor**) noexcept override {
        return results::NotSupported;
    }
    result_t OXQ_STDCALL GetItemSize(std::uint32_t*) noexcept override { return results::NotSupported; }
};

namespace ser {

// The one record helper of each registered type: constant, of static lifetime, never destroyed.
template <SerRegistered T>
inline constinit SerObjDescriptorImpl<T> RecordHelper{};

// The one vector helper of each member type that a field table names.
template <class V>
inline constinit SerVectorHelperImpl<V> VectorHelper{};

}  // namespace ser

}  // namespace oxq
