/*
 * Carries a source position, a message and an optional owned inner exception, and turns such a
 * chain into trace text. WriteDisplayText walks from the outer exception inwards and takes each
 * entry's text from GetDisplayText, which is built from what() and GetDescription(). Copies are
 * deep, so two exceptions do not share an inner one.
 */
#include <component/oxq/rtl/exception.h>
#include <component/oxq/rtl/format.h>
#include <component/oxq/rtl/text.h>

#include <new>
#include <utility>

namespace oxq {

namespace {

std::unique_ptr<Exception> cloneOf(const Exception* exception) {
    return exception == nullptr ? nullptr : exception->Clone();
}

// One entry of the chain text: the display text in its narrow form.
void writeEntry(trace::detail::TraceStream& stream, const Exception& exception) noexcept {
    string16_t display;
    try {
        display = exception.GetDisplayText();
    } catch (...) {
        // Only memory failures are meant to reach here as an empty text; tracing must not fail
        // the caller's translation for any other either, so the entry stays empty.
    }
    basic_string_t<char> narrow;
    // A nonzero result means the narrow text cannot be used, so a fixed text stands in for this
    // entry and the rest of the chain is still written.
    if (text::detail::Utf16ToMultiByte(display.begin(), display.end(), narrow) != 0) {
        stream << Exception::ConversionErrorText;
        return;
    }
    stream << narrow.c_str();
}

}  // namespace

Exception::Exception(const char* file, std::uint32_t line, string16_t message) noexcept
    : m_file(file), m_line(line), m_message(std::move(message)) {}

// Clones inner, so the caller's object need not outlive this one; the clone may throw, which is
// why this constructor is not noexcept.
Exception::Exception(const char* file, std::uint32_t line, string16_t message, const Exception& inner)
    : m_file(file), m_line(line), m_message(std::move(message)), m_inner(inner.Clone()) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      m_file(other.m_file),
      m_line(other.m_line),
      m_message(other.m_message),
      m_inner(cloneOf(other.m_inner.get())) {}

Exception& Exception::operator=(const Exception& other) {
    if (this != &other) {
        // Cloned before a member changes: the clone and the message copy are the steps that can
        // throw, so a failure in either leaves the target as it was.
        std::unique_ptr<Exception> inner = cloneOf(other.m_inner.get());
        m_message = other.m_message;  // keeps the target unchanged when it fails
        m_file = other.m_file;
        m_line = other.m_line;
        m_inner = std::move(inner);
    }
    return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return "Exception";
}

string16_t Exception::GetDescription() const {
    return m_message;
}

string16_t Exception::GetDisplayText() const {
    try {
        const text::FormatSpec plain;
        string16_t text;
        format::detail::FormatNarrowString(text, plain, what());
        text.append(u" - ");
        const string16_t description = GetDescription();
        text.append(description.data(), description.size());
        text.append(u". At ");
        format::detail::FormatNarrowString(text, plain, m_file);
        text.append(u"(");
        format::detail::WriteUnsigned(text, plain, m_line, 10, nullptr, 0);
        text.append(u") ");
        return text;
    } catch (const std::bad_alloc&) {
        // Short of memory, the caller gets an empty text and not a half-built one; other
        // exceptions pass through.
        return string16_t();
    }
}

void Exception::WriteDisplayText(trace::detail::TraceStream& stream, const Exception& exception) noexcept {
    for (const Exception* entry = &exception; entry != nullptr; entry = entry->Inner()) {
        if (entry != &exception) {
            stream << ";";
        }
        writeEntry(stream, *entry);
    }
}

}  // namespace oxq
