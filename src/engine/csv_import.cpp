/*
 * Copies a CSV source into a new table of a SQLite source. import_csv checks the request, the CSV
 * fingerprint against the one given, the destination's write flag and its connection lock. Then,
 * inside one Transaction, it creates the table, prepares one INSERT and, for each record, lets
 * RecordBinder check and bind the columns before a single step. The fingerprint is compared again
 * before COMMIT. Any early return, including a cancel, leaves the Transaction to roll back;
 * success bumps the destination's revision and returns the row count.
 */
#include "engine/csv_import.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/unicode.hpp"
#include "engine/csv_numbers.hpp"
#include "engine/csv_options.hpp"
#include "engine/statement.hpp"
#include "engine/workspace.hpp"

namespace engine {

using common::fail;
using common::Result;
using common::Status;

namespace {

constexpr const char* kChooseImport = "Choose a CSV, table name, and at least one column.";
constexpr const char* kChangedBefore = "CSV changed since preview. Refresh it before importing.";
constexpr const char* kNotSqlite = "Choose a SQLite import destination.";
constexpr const char* kNotWritable = "Enable writes for the destination database before importing.";
constexpr const char* kBusy = "The destination database is busy.";
constexpr const char* kInTransaction = "Finish the current transaction before importing CSV.";
constexpr const char* kBadColumn = "Choose TEXT, INTEGER, or REAL and a non-empty column name.";
constexpr const char* kCancelled = "CSV import cancelled. No rows were committed.";
constexpr const char* kChangedDuring = "CSV changed during import. All imported changes were rolled back.";

// The 1-based number of a 0-based field position, in decimal; for the largest position the
// number needs a 65th bit, so it is counted up in its digits.
std::string one_based(std::uint64_t index) {
    // Adds one to the decimal text rather than to the integer, so it never overflows: "41" gives
    // "42", "199" gives "200", and "999" becomes "000" and then gains a leading 1, giving "1000".
    std::string digits = std::to_string(index);
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
        if (*digit != '9') {
            ++*digit;
            return digits;
        }
        *digit = '0';
    }
    return '1' + digits;
}

enum class Type { Text, Integer, Real };

// Only these exact upper-case spellings pass; "text" or "INT" give nullopt, and the import refuses
// the columns.
std::optional<Type> type_of(std::string_view data_type) {
    if (data_type == "TEXT") return Type::Text;
    if (data_type == "INTEGER") return Type::Integer;
    if (data_type == "REAL") return Type::Real;
    return std::nullopt;
}

// One transaction on the destination. Whatever ends the import before the commit rolls it
// back; when SQLite already did (an interrupt during a step), ROLLBACK answers that no
// transaction is active, which changes nothing and must not hide the import's own message.
class Transaction {
public:
    static Result<Transaction> begin(sqlite3* db) {
        if (sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite_error(db));
        return Transaction(db);
    }
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() {
        if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    Status commit() {
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite_error(db_));
        // db_ is cleared only after COMMIT succeeds; a failed COMMIT leaves it set, so the
        // destructor still issues ROLLBACK.
        db_ = nullptr;
        return {};
    }

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Columns are joined by commas with their type after each name. A plain CREATE TABLE fails when
// the table exists, and that failure ends the import.
std::string create_sql(std::string_view table, const std::vector<ImportColumn>& columns) {
    std::string sql = "CREATE TABLE " + identifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ',';
        sql += identifier(columns[i].name);
        sql += ' ';
        sql += columns[i].data_type;
    }
    sql += ')';
    return sql;
}

std::string insert_sql(std::string_view table, std::size_t count) {
    std::string sql = "INSERT INTO " + identifier(table) + " VALUES (";
    // For example, three columns give "VALUES (?,?,?)".
    for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
    sql += ')';
    return sql;
}

// Binds one record's cells in column order; every cell is checked before SQLite sees any.
class RecordBinder {
public:
    explicit RecordBinder(const std::vector<ImportColumn>& columns) : columns_(columns) {
        types_.reserve(columns.size());
        // Dereferences without a check: import_csv has already refused any column whose type
        // type_of rejects.
        for (const ImportColumn& column : columns) types_.push_back(*type_of(column.data_type));
        cells_.resize(columns.size());
    }

    Status bind(sqlite3* db, sqlite3_stmt* insert, const common::CsvRecord& fields,
                std::uint64_t row) {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const ImportColumn& column = columns_[i];
            // A record shorter than the mapping names the row and the 1-based field, so source 4
            // on a row of three fields reports "has no column 5".
            if (column.source >= fields.size())
                return fail("Row " + std::to_string(row) + " has no column " + one_based(column.source) + ".");
            const std::string_view field = fields[column.source];
            Cell& cell = cells_[i];
            cell.text = field;
            // An empty field becomes NULL in INTEGER and REAL columns but stays an empty string in
            // TEXT columns.
            cell.null = field.empty() && types_[i] != Type::Text;
            if (cell.null || types_[i] == Type::Text) continue;
            if (types_[i] == Type::Integer) {
                const auto value = parse_i64(field);
                if (!value)
                    return fail("Row " + std::to_string(row) + ", " + column.name + " is not an integer. Import rolled back.");
                cell.integer = *value;
            } else {
                const auto value = parse_finite_real(field);
                if (!value)
                    return fail("Row " + std::to_string(row) + ", " + column.name +
                                " is not a finite number. Import rolled back.");
                cell.real = *value;
            }
        }
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const Cell& cell = cells_[i];
            // SQLite numbers parameters from 1.
            const int index = static_cast<int>(i) + 1;
            int rc;
            if (cell.null)
                rc = sqlite3_bind_null(insert, index);
            else if (types_[i] == Type::Integer)
                rc = sqlite3_bind_int64(insert, index, cell.integer);
            else if (types_[i] == Type::Real)
                rc = sqlite3_bind_double(insert, index, cell.real);
            else
                // The record outlives the step that reads this binding.
                rc = sqlite3_bind_text64(insert, index, cell.text.data(), cell.text.size(), SQLITE_STATIC, SQLITE_UTF8);
            if (rc != SQLITE_OK) return fail(sqlite_error(db));
        }
        return {};
    }

private:
    // Per-column parse result, reused for every row; `text` views into the record passed to bind.
    struct Cell {
        bool null = false;
        std::string_view text;
        std::int64_t integer = 0;
        double real = 0;
    };
    const std::vector<ImportColumn>& columns_;
    std::vector<Type> types_;
    std::vector<Cell> cells_;
};

}  // namespace

Result<ImportColumn> read_import_column(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 3> kKeys{"source", "name", "dataType"};
    common::JsonRecord record(value, kKeys, "struct ImportColumn");
    if (auto shape = record.shape(); !shape) return fail(shape.error());
    auto source = record.u64(0);
    if (!source) return fail(source.error());
    auto name = record.text(1);
    if (!name) return fail(name.error());
    auto data_type = record.text(2);
    if (!data_type) return fail(data_type.error());
    return ImportColumn{*source, std::move(*name), std::move(*data_type)};
}

Result<std::uint64_t> Workspace::import_csv(std::string_view id, std::string_view database, const CsvOptions& options,
                                            std::string_view table, const std::vector<ImportColumn>& columns,
                                            std::string_view expected) {
    const FileWriting writing = file_writing();
    auto csv = source(id);
    if (!csv) return fail(csv.error());
    // A wrong source kind, no columns and a blank table name all get the same message.
    if ((*csv)->kind != Source::Kind::Csv || columns.empty() || common::trim(table).empty()) return fail(kChooseImport);
    auto destination = source(database);
    if (!destination) return fail(destination.error());
    const std::filesystem::path& csv_path = (*csv)->path;
    auto before = fingerprint(csv_path);
    if (!before) return fail(before.error());
    // `expected` is the fingerprint the caller saw; a mismatch means the file changed before the
    // import started.
    if (*before != expected) return fail(kChangedBefore);
    SqliteData* sqlite = (*destination)->sqlite.get();
    if (!sqlite) return fail(kNotSqlite);
    if (!sqlite->writable.load()) return fail(kNotWritable);
    // try_lock does not wait: if other work holds the destination connection, the import fails at
    // once with kBusy.
    auto connection = sqlite->connection.try_lock();
    if (!connection) return fail(kBusy);
    sqlite3* db = (*connection)->get();
    // BEGIN cannot nest inside an open SQLite transaction, so that case is refused first with a
    // clearer message.
    if (!(*connection)->autocommit()) return fail(kInTransaction);
    // Every column is checked before anything is written.
    for (const ImportColumn& column : columns)
        if (!type_of(column.data_type) || common::trim(column.name).empty()) return fail(kBadColumn);

    std::atomic<bool>& cancel = (*csv)->cancel;
    // Clearing the flag first means an earlier cancel cannot stop this import; the loop checks it
    // before each record.
    cancel.store(false, std::memory_order_release);

    // Declared before the statement, so the INSERT is finalized before the rollback runs.
    auto transaction = Transaction::begin(db);
    if (!transaction) return fail(transaction.error());
    // The CREATE runs inside the transaction, so any later failure rolls the new table back as
    // well.
    if (sqlite3_exec(db, create_sql(table, columns).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("Could not create table. Existing tables are never replaced: " + sqlite_error(db));
    const std::string insert_text = insert_sql(table, columns.size());
    std::string_view rest = insert_text;
    auto insert = prepare_next(db, rest);
    if (!insert) return fail(insert.error());
    auto reader = options.reader(csv_path);
    if (!reader) return fail(reader.error());

    RecordBinder binder(columns);
    common::CsvRecord fields;
    std::uint64_t count = 0;
    // `row` counts records from 1 and is used only in messages.
    for (std::uint64_t row = 1;; ++row) {
        if (cancel.load(std::memory_order_acquire)) return fail(kCancelled);
        auto more = reader->next(fields);
        if (!more) return fail("CSV row " + std::to_string(row) + ": " + more.error() + ". Import rolled back.");
        // false means the reader reached the end of the input.
        if (!*more) break;
        if (auto bound = binder.bind(db, insert->get(), fields, row); !bound) return fail(bound.error());
        const int rc = sqlite3_step(insert->get());
        // Any result other than SQLITE_DONE, such as a constraint failure, ends the import and
        // rolls it back.
        if (rc != SQLITE_DONE) return fail(sqlite_error(db));
        // Resetting lets the same statement step again; the next bind replaces every parameter.
        sqlite3_reset(insert->get());
        ++count;
    }
    insert->reset();

    auto after = fingerprint(csv_path);
    if (!after) return fail(after.error());
    // A second check catches changes made while the file was being read; returning here rolls back
    // every inserted row.
    if (*after != expected) return fail(kChangedDuring);
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    (*destination)->revision.fetch_add(1);
    return count;
}

}  // namespace engine
