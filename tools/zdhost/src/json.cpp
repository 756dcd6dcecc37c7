#include "json.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "text.h"

namespace zdhost::json {

namespace {

using Json = nlohmann::json;

// The tool's reason for one of the parser's messages, so that a skipped line reads the same
// whichever fault stopped it.
std::string reason(const std::string& message) {
    struct Rule {
        const char* part;  // of the parser's message
        const char* reason;
    };
    // Faults of a token first: the parser names them inside the message of where it was.
    static constexpr Rule Rules[] = {
        {"missing closing quote", "string not closed"},
        {"ill-formed UTF-8", "invalid UTF-8 in a string"},
        {"control character", "control character in a string"},
        {"surrogate", "unpaired surrogate in a string"},
        {"must be followed by 4 hex digits", "four hex digits expected"},
        {"forbidden character after backslash", "unknown escape"},
        {"invalid number", "digits expected"},
        {"invalid literal", "unexpected character"},
        {"while parsing value - unexpected end of input", "value missing"},
        {"while parsing object key", "member name expected"},
        {"while parsing object separator", "':' expected"},
        {"while parsing object", "',' or '}' expected"},
        {"while parsing array", "',' or ']' expected"},
    };
    for (const Rule& rule : Rules) {
        if (message.find(rule.part) != std::string::npos) return rule.reason;
    }
    return "unexpected character";
}

// Builds the tree from the parser's events. A container's address stays put while it is open:
// only its own members grow.
class Builder final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return place(Value{}) != nullptr; }
    bool boolean(bool b) override {
        Value v;
        v.kind = Value::Kind::Bool;
        v.boolean = b;
        return place(std::move(v)) != nullptr;
    }
    // The parser hands over a literal with a minus sign as a signed number, "-0" too.
    bool number_integer(number_integer_t n) override { return number(n == 0 ? "-0" : std::to_string(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(std::to_string(n)); }
    bool number_float(number_float_t, const string_t& literal) override { return number(literal); }
    bool string(string_t& text) override {
        Value v;
        v.kind = Value::Kind::String;
        (void)AppendUtf16(text, v.string);  // the parser let only well-formed UTF-8 through
        return place(std::move(v)) != nullptr;
    }
    bool binary(binary_t&) override { return false; }  // not in a JSON text
    bool start_object(std::size_t) override { return open(Value::Kind::Object); }
    bool key(string_t& name) override {
        m_key.clear();
        (void)AppendUtf16(name, m_key);
        for (const auto& member : m_open.back()->members) {
            if (member.first == m_key) return fail("member '" + name + "' repeated");
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        return fail((m_done ? std::string("text after the value") : reason(e.what())) + " at column " +
                    std::to_string(position));
    }

    Value& Root() { return m_root; }
    const std::string& Error() const { return m_error; }

private:
    bool fail(std::string error) {
        m_error = std::move(error);
        return false;
    }

    bool number(std::string literal) {
        Value v;
        v.kind = Value::Kind::Number;
        v.number = std::move(literal);
        return place(std::move(v)) != nullptr;
    }

    // Puts `v` where the parser is: the root, the next item, or the member of the last key.
    Value* place(Value&& v) {
        if (m_open.empty()) {
            m_root = std::move(v);
            m_done = m_root.kind != Value::Kind::Object && m_root.kind != Value::Kind::Array;
            return &m_root;
        }
        Value& parent = *m_open.back();
        if (parent.kind == Value::Kind::Array) {
            parent.items.push_back(std::move(v));
            return &parent.items.back();
        }
        parent.members.emplace_back(std::move(m_key), std::move(v));
        return &parent.members.back().second;
    }

    bool open(Value::Kind kind) {
        if (m_open.size() + 1 > MaxDepth) return fail("nesting too deep");
        Value v;
        v.kind = kind;
        m_open.push_back(place(std::move(v)));
        m_done = false;
        return true;
    }

    bool close() {
        m_open.pop_back();
        m_done = m_open.empty();
        return true;
    }

    Value m_root;
    std::vector<Value*> m_open;  // the containers not yet closed, innermost last
    std::u16string m_key;
    bool m_done = false;  // the top-level value is complete
    std::string m_error;
};

}  // namespace

bool Parse(std::string_view text, Value& value, std::string& error) {
    Builder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        error = builder.Error();
        return false;
    }
    value = std::move(builder.Root());
    return true;
}

}  // namespace zdhost::json
