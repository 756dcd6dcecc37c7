/*
 * Turns the file names of an update into a set of flags saying which known parts it touches, and
 * checks that heuristic files in a storage are not empty. Both overloads of getUpdateFlags pass
 * names through the same normalisation and table lookup, then combine the results with OR. They
 * differ in which entries they consider: one filters by category name, the other by entry status.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/update_flags.h>
#include <platform/win32.h>

#include <exception>

namespace zd {

namespace {

using app_core::service_manager::FileStorageItem;
using app_core::service_manager::StorageUpdateEntry;
using app_core::service_manager::StorageUpdateInfo;
using app_core::service_manager::UpdateCategory;
using app_core::service_manager::UpdateFileInfo;

// The trace names, fixed texts that the readers of the log know: those of file-local functions.
constexpr char GetUpdateFlagsName[] = "zd::`anonymous-namespace'::getUpdateFlags";
constexpr char ValidateUpdatableFilesName[] = "zd::`anonymous-namespace'::validateUpdatableFiles";

// The name must be stored in normalised form, lower case with backslashes, or it can never match.
// The length counts UTF-16 units without the terminator, as in 14 for "heuristics.xms".
struct KnownFile {
    const char16_t* name;
    std::uint32_t length;
    std::uint32_t flag;
};

constexpr KnownFile KnownFiles[] = {
    {u"zandrel.dll", 11, UpdateFlagModule},
    {u"heuristics.xms", 14, UpdateFlagHeuristics},
    {u"heuristics_loc.xms", 18, UpdateFlagHeuristics},
};

// Comparing the sizes first keeps the loop inside both texts, provided length is the true length
// of units.
bool equals(const oxq::string16_t& text, const char16_t* units, std::uint32_t length) noexcept {
    if (text.size() != length) {
        return false;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        if (text.c_str()[i] != units[i]) return false;
    }
    return true;
}

// The whole name has to match, so "sub\zandrel.dll" gives 0, as does any unknown file.
std::uint32_t flagOfNormalized(const oxq::string16_t& normalized) noexcept {
    for (const KnownFile& file : KnownFiles) {
        if (equals(normalized, file.name, file.length)) return file.flag;
    }
    return 0;
}

oxq::trace::Utf16 text(const oxq::string16_t& s) noexcept {
    return oxq::trace::Utf16{s.c_str(), s.size()};
}

}  // namespace

// Works on a copy and replaces unit for unit, so the length stays the same: "Sub/Heuristics.XMS"
// becomes "sub\heuristics.xms". Letters outside A to Z are left alone.
oxq::string16_t normalizeUpdateFileName(const oxq::string16_t& name) {
    oxq::string16_t copy(name);
    char16_t* units = copy.data();
    for (std::uint32_t i = 0; i < copy.size(); ++i) {
        const char16_t c = units[i];
        if (c == u'/') {
            units[i] = u'\\';
        } else if (c >= u'A' && c <= u'Z') {
            // The classic locale lower-cases only these.
            units[i] = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return copy;
}

std::uint32_t getFileUpdateFlags(const oxq::string16_t& name) {
    return flagOfNormalized(normalizeUpdateFileName(name));
}

// If an exception interrupts the loop, it is traced and the flags gathered so far are returned, so
// a result of 0 does not prove that no known file was listed.
std::uint32_t getUpdateFlags(const oxq::types::vector_t<UpdateCategory>& categories) noexcept {
    std::uint32_t flags = 0;
    try {
        for (const UpdateCategory& category : categories) {
            oxq::string16_t lowered(category.name);
            if (!lowered.empty()) {
                // Category names are lowered by Windows, which also handles letters beyond A to Z,
                // unlike the file name normalisation above.
                CharLowerBuffW(reinterpret_cast<LPWSTR>(lowered.data()), lowered.size());
            }
            OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Info, GetUpdateFlagsName)
                << "category: '" << text(lowered) << "'";
            // The 3 is the length of UpdateCategoryName and has to change together with it.
            if (!equals(lowered, UpdateCategoryName, 3)) {
                continue;
            }
            for (const UpdateFileInfo& file : category.files) {
                OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Info, GetUpdateFlagsName)
                    << "filename: '" << text(file.name) << "'";
                // OR makes repeats harmless: both heuristic files together set the same flag once,
                // and zandrel.dll adds its own flag beside it.
                flags |= getFileUpdateFlags(file.name);
            }
        }
    } catch (...) {
        (void)vx::TraceAndTranslateException(GetUpdateFlagsName);
    }
    return flags;
}

std::uint32_t getUpdateFlags(const StorageUpdateInfo& info) noexcept {
    std::uint32_t flags = 0;
    try {
        OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Info, GetUpdateFlagsName)
            << "storage: '" << text(info.name) << "'";
        for (const StorageUpdateEntry& entry : info.entries) {
            // Entries with any other status are skipped before the trace, so they appear neither
            // in the log nor in the flags.
            if (entry.status != 1 && entry.status != 2) {
                continue;
            }
            OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Info, GetUpdateFlagsName)
                << "file: '" << text(entry.name) << "', status: " << entry.status;
            flags |= getFileUpdateFlags(entry.name);
        }
    } catch (...) {
        (void)vx::TraceAndTranslateException(GetUpdateFlagsName);
    }
    return flags;
}

// Stops at the first empty heuristic file and answers BasesCorrupted. A heuristic file absent from
// the listing is not an error, and an empty zandrel.dll passes. The storage pointer must not be
// null; VerifyUpdate tests it before calling.
oxq::result_t validateUpdatableFiles(app_core::service_manager::IFileStorage* storage) noexcept {
    const oxq::check::Site site{ValidateUpdatableFilesName};
    try {
        oxq::types::vector_t<FileStorageItem> files;
        const oxq::result_t res =
            OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Check, storage->GetItems(OXQ_TEXT16("/"), files));
        if (oxq::Failed(res)) {
            return res;
        }
        for (const FileStorageItem& item : files) {
            // Kept in a variable because the trace below prints the normalised name too.
            const oxq::string16_t name = normalizeUpdateFileName(item.name);
            if (flagOfNormalized(name) == UpdateFlagHeuristics && item.size == 0) {
                OXQ_TRACE(site.tracer, oxq::trace::levels::Check, site.function)
                    << "File '" << text(name) << "' is empty";
                return oxq::results::BasesCorrupted;
            }
        }
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(site.function)
}

}  // namespace zd
