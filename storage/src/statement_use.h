#pragma once
// One reader's use of a statement that readers share under the shared storage lock: it holds the
// statement's turn from the first reset to the last, and resets the statement on the way out also
// when the reading failed, so that no read cursor stays open between calls. Internal to the
// storage.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/critical_section.h>
#include <db/execute_statement.h>
#include <db/statement.h>

#include "datasets.h"

namespace zd {

class OXQ_SCOPED_CAPABILITY StatementUse {
public:
    explicit StatementUse(SharedStatement& shared) noexcept OXQ_ACQUIRE(shared.m_turn)
        : m_turn(shared.m_turn), m_statement(*shared.m_statement) {}
    ~StatementUse() OXQ_RELEASE() {
        if (!m_finished) {
            try {
                m_statement.Reset();
            } catch (...) {
                // The failure that brought us here is the one reported.
            }
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    // Resets, binds `values` to the parameters in order and steps once: true with a row ready.
    template <class... Values>
    bool Execute(const Values&... values) {
        return db::ExecuteStatement(m_statement, values...);
    }
    // The next row: true with a row ready.
    bool Next() { return m_statement.Step(); }
    // The statement, for reading the current row and for binding by hand.
    db::Statement& Statement() noexcept { return m_statement; }
    // The last reset; throws db::Exception as the statement's Reset does.
    void Finish() {
        m_statement.Reset();
        m_finished = true;
    }

private:
    oxq::CriticalSectionGuard m_turn;
    db::Statement& m_statement;
    bool m_finished = false;
};

}  // namespace zd
