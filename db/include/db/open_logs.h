#pragma once
// The logs that live connections of this process hold in use, by the file name given to the
// database layer. A log found marked in use while another connection of this process holds it,
// one that met nothing doubtful, owes its mark to that live holder and not to a death: a death
// ends every holder at once. A doubt (a damaged page met, a change that may be half in the file)
// stays with the log until its last holder here has gone, and keeps any holder's close from
// clearing the mark.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/critical_section.h>

#include <map>
#include <string>

namespace db {

class OpenLogs {
public:
    OpenLogs() noexcept = default;
    OpenLogs(const OpenLogs&) = delete;
    OpenLogs& operator=(const OpenLogs&) = delete;

    // Joins the holders of `name` when it has one and no doubt: true, and the caller holds it
    // from now on. False, and nothing held, otherwise.
    bool JoinUndoubted(const std::u16string& name) OXQ_EXCLUDES(m_lock);
    // One more holder of `name`, which brings its own doubt.
    void Hold(const std::u16string& name, bool doubt) OXQ_EXCLUDES(m_lock);
    // A holder met something doubtful.
    void NoteDoubt(const std::u16string& name) OXQ_EXCLUDES(m_lock);
    // A holder goes. A clean one runs `clear` (which must not throw) first, under the lock, when
    // no holder met a doubt: a doubt noted meanwhile by another holder comes before the clearing
    // or after it, and in that case its holder sets the mark again at its own close.
    template <class Clear>
    void ReleaseClean(const std::u16string& name, Clear&& clear) OXQ_EXCLUDES(m_lock) {
        oxq::CriticalSectionGuard guard(m_lock);
        const auto found = m_logs.find(name);
        if (found == m_logs.end() || !found->second.doubt) {
            clear();
        }
        drop(found);
    }
    void Release(const std::u16string& name, bool doubt) OXQ_EXCLUDES(m_lock);

private:
    struct Log {
        unsigned holders = 0;
        bool doubt = false;
    };
    using Logs = std::map<std::u16string, Log>;

    void drop(Logs::iterator log) OXQ_REQUIRES(m_lock);

    oxq::CriticalSection m_lock;
    Logs m_logs OXQ_GUARDED_BY(m_lock);
};

// The process's one registry, defined with the module's other process-wide objects.
extern OpenLogs ProcessOpenLogs;

}  // namespace db
