/*
 * Counts the holders of each log name and keeps a doubt flag beside the count, which lasts until
 * the last holder leaves. The methods that callers enter take m_lock; drop relies on theirs.
 */
#include <db/open_logs.h>

namespace db {

bool OpenLogs::JoinUndoubted(const std::u16string& name) {
    oxq::CriticalSectionGuard guard(m_lock);
    const auto found = m_logs.find(name);
    if (found == m_logs.end() || found->second.doubt) {
        return false;
    }
    ++found->second.holders;
    return true;
}

void OpenLogs::Hold(const std::u16string& name, bool doubt) {
    oxq::CriticalSectionGuard guard(m_lock);
    Log& log = m_logs[name];
    ++log.holders;
    // A doubt noted earlier survives a new holder that passes false.
    log.doubt = log.doubt || doubt;
}

void OpenLogs::NoteDoubt(const std::u16string& name) {
    oxq::CriticalSectionGuard guard(m_lock);
    if (const auto found = m_logs.find(name); found != m_logs.end()) {
        found->second.doubt = true;
    }
}

void OpenLogs::Release(const std::u16string& name, bool doubt) {
    oxq::CriticalSectionGuard guard(m_lock);
    const auto found = m_logs.find(name);
    if (found != m_logs.end() && doubt) {
        found->second.doubt = true;
    }
    drop(found);
}

// The end iterator is accepted, so releasing an unknown name does nothing.
void OpenLogs::drop(Logs::iterator log) {
    if (log != m_logs.end() && --log->second.holders == 0) {
        m_logs.erase(log);
    }
}

}  // namespace db
