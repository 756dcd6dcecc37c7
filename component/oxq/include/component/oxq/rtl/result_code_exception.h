#pragma once
// Framework exceptions that carry a result code: the one the framework's throw sites use, and the
// failed service lookup, which also names the interface that was asked for.

#include <component/oxq/rtl/exception.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>

namespace oxq {

class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
public:
    // No inner exception; `result` is kept as the thrower gives it.
    ResultCodeException(const char* file, std::uint32_t line, result_t result,
                        string16_t message = string16_t()) noexcept;

    const char* what() const noexcept override;

    // The message, ": " when it is not empty, "0x" and the result in 8 lowercase hexadecimal
    // digits, " (", the result's text, ")": "open: 0x80010106 (Wait abandoned)".
    string16_t GetDescription() const override;

    result_t Result() const noexcept { return m_result; }

private:
    result_t m_result;
};

class GetInterfaceException : public ExceptionBase<GetInterfaceException, ResultCodeException> {
public:
    // The position every failed lookup reports: fixed values, whichever lookup threw, so the
    // text means the same in every build.
    static constexpr char LookupFile[] = "component/oxq/include/component/oxq/rtl/objclient.h";
    static constexpr std::uint32_t LookupLine = 113;

    // At LookupFile and LookupLine with `result` and an empty message.
    GetInterfaceException(iid_t iid, result_t result) noexcept;

    const char* what() const noexcept override;

    // The result-code description, ": iid:" and the id in 8 lowercase hexadecimal digits:
    // "0x8000004c (Not found): iid:6ef3329b".
    string16_t GetDescription() const override;

    iid_t Iid() const noexcept { return m_iid; }

private:
    iid_t m_iid;
};

}  // namespace oxq
