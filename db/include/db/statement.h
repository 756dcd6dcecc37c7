#pragma once
// A prepared statement that keeps its database open: made only by db::Database::CreateStatement,
// held by shared ownership. It is finalized before it lets go of the database, so the connection is
// never closed while it still has a statement. Not safe for two threads at once.

#include <db/statement_impl.h>

#include <memory>
#include <span>

namespace db {

class Database;

class Statement {
public:
    // Finalizes the statement, then releases the database (which may close the connection).
    ~Statement();

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The operations of db::StatementImpl, on this statement.
    // A step or reset that fails on a damaged file has the database keep its in-use mark.
    void Reset();
    void BindInt64(int index, std::int64_t value) { m_impl.BindInt64(index, value); }
    void BindText(int index, const char16_t* text) { m_impl.BindText(index, text); }
    void BindBlob(int index, const void* data, std::uint32_t size) { m_impl.BindBlob(index, data, size); }
    void BindBlob(int index, const oxq::types::vector_t<unsigned char>& data) {
        m_impl.BindBlob(index, data);
    }
    bool Step();
    std::int64_t GetInt64(int column) const { return m_impl.GetInt64(column); }
    void GetText(int column, oxq::basic_string_t<char16_t>& text) const { m_impl.GetText(column, text); }
    std::span<const unsigned char> GetBlob(int column) const { return m_impl.GetBlob(column); }
    void GetBlob(int column, oxq::types::vector_t<unsigned char>& data) const {
        m_impl.GetBlob(column, data);
    }
    sqlite3_stmt* Handle() const noexcept { return m_impl.Handle(); }

private:
    friend class Database;

    // Prepares `sql` as a persistent statement, then takes a share of `database` through its weak
    // self reference. Throws as StatementImpl's constructor, std::bad_weak_ptr when no shared
    // reference holds the database.
    Statement(Database& database, const char16_t* sql);

    StatementImpl m_impl;
    std::shared_ptr<Database> m_database;
};

}  // namespace db
