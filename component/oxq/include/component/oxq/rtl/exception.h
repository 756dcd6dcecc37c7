#pragma once
// The framework exception: where it was thrown, a message and the exception that caused it.
// Framework pieces throw it (through the concrete classes made with ExceptionBase); it never
// crosses an interface: ExceptionToResult (exception_translate.h) turns it into a result code.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/trace_stream.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace oxq {

class Exception : public std::exception {
public:
    // Destroys the inner exception (through its own destructor), then the message.
    ~Exception() override;

    // The narrow class name; every concrete class answers its own.
    const char* what() const noexcept override;

    // The text that describes this exception alone; here a copy of the message.
    virtual string16_t GetDescription() const;

    // Throws a copy of the most-derived object.
    [[noreturn]] virtual void Throw() const = 0;

    // A new heap copy of the most-derived object, inner chain included.
    virtual std::unique_ptr<Exception> Clone() const = 0;

    // what(), " - ", the description, ". At ", the file, "(", the line, ") ". Empty when memory
    // runs out while it is built; other exceptions pass on.
    string16_t GetDisplayText() const;

    // Writes the display texts of `exception` and of each inner exception in turn, narrowed,
    // with ";" between two entries. A display text without a narrow form is written as
    // ConversionErrorText. Never throws: an entry that cannot be built is written empty.
    static void WriteDisplayText(trace::detail::TraceStream& stream, const Exception& exception) noexcept;

    static constexpr char ConversionErrorText[] = "<Exception display text conversion error>";

    const char* File() const noexcept { return m_file; }
    std::uint32_t Line() const noexcept { return m_line; }
    const string16_t& Message() const noexcept { return m_message; }
    // The cause, or null.
    const Exception* Inner() const noexcept { return m_inner.get(); }

    // Copies file, line and message (the copy keeps the message's allocator) and gives the copy
    // its own clone of the inner exception, so each copy owns a whole chain.
    Exception(const Exception& other);
    // Builds the new chain and message first: a failure leaves the target unchanged.
    Exception& operator=(const Exception& other);

protected:
    // `file` is a static NUL-terminated text (the thrower's source path).
    Exception(const char* file, std::uint32_t line, string16_t message = string16_t()) noexcept;
    // With a clone of `inner` as the cause.
    Exception(const char* file, std::uint32_t line, string16_t message, const Exception& inner);

private:
    const char* m_file;
    std::uint32_t m_line;
    string16_t m_message;
    std::unique_ptr<Exception> m_inner;
};

// Completes a framework exception class: Throw and Clone for `Derived`, which derives from
// ExceptionBase<Derived, Base>. The constructors of Base are taken over.
template <class Derived, class Base>
class ExceptionBase : public Base {
public:
    using Base::Base;

    [[noreturn]] void Throw() const override { throw static_cast<const Derived&>(*this); }

    std::unique_ptr<Exception> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

}  // namespace oxq
