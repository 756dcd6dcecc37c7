#include <db/database.h>
#include <db/exception.h>
#include <db/statement.h>

namespace db {

Statement::Statement(Database& database, const char16_t* sql)
    : m_impl(database.m_connection, sql, true), m_database(database.m_self) {}

Statement::~Statement() {
    // Members go in reverse order, which would release the database first: a last reference would
    // then close a connection that still has this statement.
    m_impl.Finalize();
}

void Statement::Reset() {
    try {
        m_impl.Reset();
    } catch (const Exception& e) {
        m_database->noteFailure(e);
        throw;
    }
}

bool Statement::Step() {
    try {
        return m_impl.Step();
    } catch (const Exception& e) {
        m_database->noteFailure(e);
        throw;
    }
}

}  // namespace db
