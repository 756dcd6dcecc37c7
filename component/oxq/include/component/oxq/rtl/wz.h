#pragma once
// Small building blocks of the component's own classes: the name tag that every main class
// carries first, and the base that forbids copying.

namespace wz {

// The text of a class's tag. Declared for each tagged class with OXQ_WZ_TAG; a class without a
// declaration cannot carry a tag.
template <class T>
struct TagText;

// One pointer to the constant text naming the class, set at construction and never changed, so
// that a memory dump shows which object a block holds.
template <class T>
class tag {
public:
    tag() noexcept : m_text(TagText<T>::value) {}

    const char* TagName() const noexcept { return m_text; }

private:
    const char* m_text;
};

// Forbids copying and assignment of the class that derives from it.
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace wz

// Declares the tag text of `Class` (fully qualified, at global scope): "wz::tag<class Class>::tag".
#define OXQ_WZ_TAG(Class)                                                      \
    template <>                                                                \
    struct wz::TagText<Class> {                                                \
        static constexpr const char* value = "wz::tag<class " #Class ">::tag"; \
    }
