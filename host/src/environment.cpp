/*
 * Replaces %name% references in a string with values from a map, ignoring ASCII case in names. Set
 * lowers a name before storing it and the expansion lowers it before looking it up, so both must
 * go through the same helper. The map and the failure code are shared under one lock, while the
 * call counter is atomic and counts failed calls too.
 */
#include <component/oxq/rtl/string.h>
#include <host/environment.h>

namespace host {

namespace {

std::u16string lowerAscii(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

}  // namespace

oxq::result_t OXQ_STDCALL Environment::ExpandEnvironmentVars(const char16_t* source,
                                                             oxq::string16_t& destination) {
    m_calls.fetch_add(1, std::memory_order_relaxed);
    try {
        std::u16string expanded;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Tested before the source, so a set failure is answered even for a null source.
            if (m_failure != res::Ok) {
                return m_failure;
            }
            if (source == nullptr) {
                return res::InvalidArgument;
            }
            const std::u16string text(source);
            std::size_t at = 0;
            while (at < text.size()) {
                const std::size_t open = text.find(u'%', at);
                const std::size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
                // A percent sign without a partner is plain text: the rest is copied as it stands.
                if (close == std::u16string::npos) {
                    expanded.append(text, at, std::u16string::npos);
                    break;
                }
                expanded.append(text, at, open - at);
                const auto value = m_values.find(lowerAscii(text.substr(open + 1, close - open - 1)));
                // An empty name is never looked up, so "%%" stays "%%"; an unknown name keeps its
                // percent signs as well.
                if (close > open + 1 && value != m_values.end()) {
                    expanded.append(value->second);
                } else {
                    expanded.append(text, open, close - open + 1);
                }
                // Continues behind the closing sign, so inserted values are not expanded again. In
                // "a%b%c" with b set to "X", open is 1 and close is 3; "aX" is built, and the scan
                // resumes at 4 with "c".
                at = close + 1;
            }
        }
        // Built aside first, since the source may be the destination's own text.
        destination.assign(expanded.data(), static_cast<std::uint32_t>(expanded.size()));
        return res::Ok;
    } catch (...) {
        // Memory, or a destination that cannot grow that far: nothing crosses the interface.
        return res::OutOfMemory;
    }
}

void Environment::Set(const std::u16string& name, const std::u16string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_values[lowerAscii(name)] = value;
}

void Environment::FailWith(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failure = code;
}

void Environment::StopFailing() {
    FailWith(res::Ok);
}

}  // namespace host
