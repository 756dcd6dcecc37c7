#include "json.h"

#include "text.h"

namespace zdhost::json {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool Document(Value& value) {
        skipSpace();
        if (!parseValue(value, 0)) return false;
        skipSpace();
        if (m_at != m_text.size()) return fail("text after the value");
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    bool fail(const std::string& what) {
        m_error = what + " at column " + std::to_string(m_at + 1);
        return false;
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++m_at;
    }

    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return fail("unexpected character");
        m_at += word.size();
        return true;
    }

    bool parseValue(Value& value, std::size_t depth) {
        if (atEnd()) return fail("value missing");
        switch (peek()) {
            case '{':
                return parseObject(value, depth + 1);
            case '[':
                return parseArray(value, depth + 1);
            case '"':
                value.kind = Value::Kind::String;
                return parseString(value.string);
            case 't':
                value.kind = Value::Kind::Bool;
                value.boolean = true;
                return literal("true");
            case 'f':
                value.kind = Value::Kind::Bool;
                value.boolean = false;
                return literal("false");
            case 'n':
                value.kind = Value::Kind::Null;
                return literal("null");
            default:
                return parseNumber(value);
        }
    }

    bool parseObject(Value& value, std::size_t depth) {
        if (depth > MaxDepth) return fail("nesting too deep");
        value.kind = Value::Kind::Object;
        ++m_at;  // '{'
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++m_at;
            return true;
        }
        while (true) {
            skipSpace();
            if (atEnd() || peek() != '"') return fail("member name expected");
            const std::size_t nameAt = m_at;
            std::u16string name;
            if (!parseString(name)) return false;
            for (const auto& member : value.members) {
                if (member.first == name) {
                    m_at = nameAt;
                    return fail("member '" + Utf8(name) + "' repeated");
                }
            }
            skipSpace();
            if (atEnd() || peek() != ':') return fail("':' expected");
            ++m_at;
            skipSpace();
            Value member;
            if (!parseValue(member, depth)) return false;
            value.members.emplace_back(std::move(name), std::move(member));
            skipSpace();
            if (atEnd()) return fail("'}' expected");
            if (peek() == '}') {
                ++m_at;
                return true;
            }
            if (peek() != ',') return fail("',' or '}' expected");
            ++m_at;
        }
    }

    bool parseArray(Value& value, std::size_t depth) {
        if (depth > MaxDepth) return fail("nesting too deep");
        value.kind = Value::Kind::Array;
        ++m_at;  // '['
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++m_at;
            return true;
        }
        while (true) {
            skipSpace();
            Value item;
            if (!parseValue(item, depth)) return false;
            value.items.push_back(std::move(item));
            skipSpace();
            if (atEnd()) return fail("']' expected");
            if (peek() == ']') {
                ++m_at;
                return true;
            }
            if (peek() != ',') return fail("',' or ']' expected");
            ++m_at;
        }
    }

    bool hex4(char16_t& unit) {
        if (m_text.size() - m_at < 4) return fail("four hex digits expected");
        std::vector<unsigned char> bytes;
        if (!ParseHex(m_text.substr(m_at, 4), bytes)) return fail("four hex digits expected");
        unit = static_cast<char16_t>(bytes[0] << 8 | bytes[1]);
        m_at += 4;
        return true;
    }

    bool parseString(std::u16string& out) {
        ++m_at;  // '"'
        while (true) {
            // A run without quote, backslash or control character is converted at once.
            std::size_t end = m_at;
            while (end < m_text.size() && m_text[end] != '"' && m_text[end] != '\\' &&
                   static_cast<unsigned char>(m_text[end]) >= 0x20) {
                ++end;
            }
            if (!AppendUtf16(m_text.substr(m_at, end - m_at), out)) return fail("invalid UTF-8 in a string");
            m_at = end;
            if (atEnd()) return fail("string not closed");
            const char c = peek();
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c != '\\') return fail("control character in a string");
            ++m_at;
            if (atEnd()) return fail("string not closed");
            const char escape = peek();
            ++m_at;
            switch (escape) {
                case '"':
                    out += u'"';
                    break;
                case '\\':
                    out += u'\\';
                    break;
                case '/':
                    out += u'/';
                    break;
                case 'b':
                    out += u'\b';
                    break;
                case 'f':
                    out += u'\f';
                    break;
                case 'n':
                    out += u'\n';
                    break;
                case 'r':
                    out += u'\r';
                    break;
                case 't':
                    out += u'\t';
                    break;
                case 'u': {
                    // Any UTF-16 unit, a lone surrogate included: paths are UTF-16 and may hold one.
                    char16_t unit = 0;
                    if (!hex4(unit)) return false;
                    out += unit;
                    break;
                }
                default:
                    --m_at;
                    return fail("unknown escape");
            }
        }
    }

    bool digits() {
        const std::size_t start = m_at;
        while (!atEnd() && peek() >= '0' && peek() <= '9') ++m_at;
        return m_at != start;
    }

    bool parseNumber(Value& value) {
        const std::size_t start = m_at;
        if (!atEnd() && peek() == '-') ++m_at;
        if (atEnd() || peek() < '0' || peek() > '9') return fail("unexpected character");
        if (peek() == '0') {
            ++m_at;
        } else {
            digits();
        }
        if (!atEnd() && peek() == '.') {
            ++m_at;
            if (!digits()) return fail("digits expected");
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++m_at;
            if (!digits()) return fail("digits expected");
        }
        value.kind = Value::Kind::Number;
        value.number.assign(m_text.substr(start, m_at - start));
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

}  // namespace

bool Parse(std::string_view text, Value& value, std::string& error) {
    Reader reader(text);
    Value parsed;
    if (!reader.Document(parsed)) {
        error = reader.Error();
        return false;
    }
    value = std::move(parsed);
    return true;
}

}  // namespace zdhost::json
