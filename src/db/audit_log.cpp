#include "db/audit_log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "common/utf8.hpp"
#include "db/connection_gate.hpp"

namespace qp::db {

namespace {

constexpr const char* kSelectEvents = "SELECT id, event_type, entity_type, entity_id, created_at FROM audit_log";
constexpr const char* kSearchClause =
    "(event_type LIKE '%' || ?1 || '%' OR COALESCE(entity_type, '') LIKE '%' || ?1 || '%')";
constexpr const char* kTypeClause = "event_type = ?2";
constexpr const char* kCountFailed = "Unable to count audit events: ";

// By position, in the order of kSelectEvents: the page is read on every visit of the audit tab, and
// looking the five columns up by name cost more than reading the ten rows.
Result<AuditEvent> decode_event(const Statement& row) {
    using Type = Statement::Type;
    const std::pair<Type, bool> columns[] = {
        {Type::Integer, false}, {Type::Text, false}, {Type::Text, true}, {Type::Text, true}, {Type::Text, false}};
    for (int column = 0; column < 5; ++column) {
        if (auto mismatch = row.type_mismatch(column, columns[column].first, columns[column].second)) return fail(*mismatch);
    }
    AuditEvent event;
    event.id = row.int64(0);
    event.event_type = row.text(1);
    event.entity_type = row.optional_text(2);
    event.entity_id = row.optional_text(3);
    event.created_at = row.text(4);
    return event;
}

Result<std::vector<AuditEvent>> read_events(Statement& rows, std::int64_t page_size) {
    std::vector<AuditEvent> events;
    events.reserve(static_cast<std::size_t>(page_size));
    for (bool first = true;; first = false) {
        auto row = rows.step();
        if (!row) return fail((first ? "Unable to load audit events: " : "Unable to decode audit events: ") + row.error());
        if (!*row) return events;
        auto event = decode_event(rows);
        if (!event) return fail("Unable to decode audit events: " + event.error());
        events.push_back(std::move(*event));
    }
}

// Only the clauses of the filters given: a clause that is always true still makes SQLite test it on
// every row, and keeps it from using the event-type index.
std::string where_clause(const std::string& search, const std::string& event_type) {
    std::string where;
    if (!search.empty()) where = std::string(" WHERE ") + kSearchClause;
    if (!event_type.empty()) where += std::string(where.empty() ? " WHERE " : " AND ") + kTypeClause;
    return where;
}

void bind_filters(Statement& statement, const std::string& search, const std::string& event_type) {
    if (!search.empty()) statement.bind(1, search);
    if (!event_type.empty()) statement.bind(2, event_type);
}

// What the whole log holds: its row count and its distinct event types. The log only grows (rows are
// never changed or deleted, and AUTOINCREMENT never hands out an id twice), so both are carried
// forward from the newest id seen instead of being recounted over every row on each page.
struct LogSummary {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t generation = 0;
    bool known = false;
    std::int64_t newest_id = 0;
    std::int64_t total = 0;
    std::set<std::string> event_types;  // std::string orders as SQLite's BINARY collation does
};

std::mutex summaries_mutex;
std::map<std::string, LogSummary, std::less<>>& summaries() {
    static std::map<std::string, LogSummary, std::less<>> by_file;
    return by_file;
}

// A non-text event type: the whole page fails, as the event-type list cannot be read.
struct TypeProblem {
    std::string text;
};

// The event types found by skipping from one to the next through the event-type index: one lookup per
// type instead of a walk over every row.
Result<std::set<std::string>> skip_scan_types(const Connection& connection, std::optional<TypeProblem>& problem) {
    auto first = connection.prepare("SELECT MIN(event_type) FROM audit_log");
    if (!first) return fail("Unable to prepare audit event types: " + first.error());
    auto next = connection.prepare("SELECT MIN(event_type) FROM audit_log WHERE event_type > ?1");
    if (!next) return fail("Unable to prepare audit event types: " + next.error());
    std::set<std::string> types;
    Statement* current = &*first;
    while (true) {
        auto row = current->step();
        if (!row) return fail("Unable to load audit event types: " + row.error());
        if (!*row || current->is_null(0)) return types;
        if (auto mismatch = current->type_mismatch(0, Statement::Type::Text)) {
            problem = TypeProblem{"Unable to decode audit event types: " + *mismatch};
            return types;
        }
        std::string type = current->text(0);
        types.insert(type);
        QP_CHECK(next->reset());
        next->bind(1, type);
        current = &*next;
    }
}

Status rebuild(const Connection& connection, LogSummary& summary, std::optional<TypeProblem>& problem) {
    summary.known = false;
    auto total = connection.query_int("SELECT COUNT(*) FROM audit_log");
    if (!total) return fail(kCountFailed + total.error());
    auto newest = connection.query_int("SELECT COALESCE(MAX(id), 0) FROM audit_log");
    if (!newest) return fail(kCountFailed + newest.error());
    summary.event_types = QP_TRY(skip_scan_types(connection, problem));
    summary.total = *total;
    summary.newest_id = *newest;
    summary.known = !problem;
    return ok();
}

// One read snapshot for the whole page, so that the total, the rows and the event types agree with each
// other, and SQLite takes its read lock once instead of once per statement.
class Snapshot {
public:
    explicit Snapshot(const Connection& connection) : connection_(connection) {}
    ~Snapshot() {
        if (open_) (void)connection_.exec("ROLLBACK");
    }
    Status begin() { return step("BEGIN", true); }  // a read snapshot: the page only reads
    Status end() { return step("COMMIT", false); }

private:
    Status step(const char* sql, bool opens) {
        auto statement = QP_TRY(connection_.prepare(sql));
        QP_CHECK(statement.run());
        open_ = opens;
        return ok();
    }
    const Connection& connection_;
    bool open_ = false;
};

// Adds the rows written since the summary was taken. The newest row seen must still be there: when it
// is not, the file is not the one summarised and the summary is taken afresh.
Result<bool> catch_up(const Connection& connection, LogSummary& summary, std::optional<TypeProblem>& problem) {
    // Most visits find nothing new: one look at the newest id settles that.
    auto newest = connection.query_int("SELECT COALESCE(MAX(id), 0) FROM audit_log");
    if (!newest) return fail(kCountFailed + newest.error());
    if (*newest == summary.newest_id) return true;
    if (*newest < summary.newest_id) return false;
    auto rows = connection.prepare("SELECT id, event_type FROM audit_log WHERE id >= ?1 ORDER BY id");
    if (!rows) return fail(kCountFailed + rows.error());
    rows->bind(1, summary.newest_id);
    bool anchored = summary.newest_id == 0;
    for (bool first = true;; first = false) {
        auto row = rows->step();
        if (!row) return fail(kCountFailed + row.error());
        if (!*row) return anchored;
        const std::int64_t id = rows->int64(0);
        if (first && summary.newest_id != 0) {
            if (id != summary.newest_id) return false;
            anchored = true;
            continue;
        }
        if (auto mismatch = rows->type_mismatch(1, Statement::Type::Text)) {
            problem = TypeProblem{"Unable to decode audit event types: " + *mismatch};
            return false;
        }
        summary.event_types.insert(rows->text(1));
        ++summary.total;
        summary.newest_id = id;
    }
}

// Brings the file's summary up to date and copies its total and event types into page.
Status summarise(const Database& database, const Connection& connection, std::optional<TypeProblem>& problem,
                 AuditPage& page) {
    // The file the connection was opened on, as its gate knows it; asked of the file itself otherwise.
    ConnectionGate::Origin file;
    bool identified = true;
    if (const auto* origin = ConnectionGate::origin_of(connection)) {
        file = *origin;
    } else {
        struct stat now {};
        identified = ::stat(database.path().c_str(), &now) == 0;
        file = {now.st_dev, now.st_ino, 0};
    }
    std::lock_guard lock(summaries_mutex);
    auto found = summaries().find(database.path().native());
    if (found == summaries().end()) found = summaries().emplace(database.path().native(), LogSummary{}).first;
    auto& summary = found->second;
    if (!identified || summary.device != file.device || summary.inode != file.inode ||
        summary.generation != file.generation) {
        summary = LogSummary{};
    }
    summary.device = file.device;
    summary.inode = file.inode;
    summary.generation = file.generation;
    const auto copy_out = [&] {
        page.total = summary.total;
        page.event_types.assign(summary.event_types.begin(), summary.event_types.end());
        return ok();
    };
    if (summary.known) {
        auto caught_up = catch_up(connection, summary, problem);
        if (!caught_up) {
            summary.known = false;
            return fail(caught_up.error());
        }
        if (*caught_up) return copy_out();
        if (problem) {
            summary.known = false;
            return ok();
        }
    }
    if (auto rebuilt = rebuild(connection, summary, problem); !rebuilt) return fail(rebuilt.error());
    return copy_out();
}

}  // namespace

Json to_json(const AuditEvent& event) { return write_record(event); }

Json to_json(const AuditPage& page) {
    Json items = Json::array();
    for (const auto& event : page.items) items.push_back(to_json(event));
    Json json = Json::object();
    json["items"] = std::move(items);
    json["total"] = page.total;
    json["page"] = page.page;
    json["pageSize"] = page.page_size;
    json["pageCount"] = page.page_count;
    json["eventTypes"] = page.event_types;
    return json;
}

Status AuditLog::write(const std::string& event_type, const std::string& detail) const {
    auto connection = QP_TRY(database_.connect());
    auto statement = connection.prepare("INSERT INTO audit_log (event_type, detail) VALUES (?1, ?2)");
    if (!statement) return fail("Unable to write the local audit log: " + statement.error());
    statement->bind(1, event_type).bind(2, detail);
    if (auto ran = statement->run(); !ran) return fail("Unable to write the local audit log: " + ran.error());
    return ok();
}

Result<AuditPage> AuditLog::page(const AuditQuery& query) const {
    AuditPage page;
    page.page = std::max<std::int64_t>(query.page, 1);
    page.page_size = std::clamp<std::int64_t>(query.page_size, 10, 100);
    // A page number far beyond the rows must not overflow the offset; it simply finds no rows.
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page.page_size, page.page - 1, &offset)) offset = std::numeric_limits<std::int64_t>::max();
    const std::string search = trim_white_space(query.search);
    const std::string event_type = trim_white_space(query.event_type);
    const std::string where = where_clause(search, event_type);

    auto connection = QP_TRY(database_.connect());
    Snapshot snapshot(connection);
    if (auto begun = snapshot.begin(); !begun) return fail(kCountFailed + begun.error());
    std::optional<TypeProblem> type_problem;
    QP_CHECK(summarise(database_, connection, type_problem, page));
    if (!where.empty()) {
        auto count = connection.prepare("SELECT COUNT(*) FROM audit_log" + where);
        if (!count) return fail(kCountFailed + count.error());
        bind_filters(*count, search, event_type);
        auto counted = count->step();
        if (!counted || !*counted) return fail(kCountFailed + (counted ? "no result" : counted.error()));
        page.total = count->int64(0);
    }

    static const std::string kWholeLog = std::string(kSelectEvents) + " ORDER BY id DESC LIMIT ?3 OFFSET ?4";
    auto events = connection.prepare(where.empty() ? kWholeLog : kSelectEvents + where + " ORDER BY id DESC LIMIT ?3 OFFSET ?4");
    if (!events) return fail("Unable to prepare audit events: " + events.error());
    bind_filters(*events, search, event_type);
    events->bind(3, page.page_size).bind(4, offset);
    page.items = QP_TRY(read_events(*events, page.page_size));

    if (type_problem) return fail(type_problem->text);
    if (auto ended = snapshot.end(); !ended) return fail("Unable to load audit events: " + ended.error());
    page.page_count = page.total == 0 ? 0 : (page.total + page.page_size - 1) / page.page_size;
    return page;
}

}  // namespace qp::db
