// The filtered template list and the category suggestions.
#include <cstdint>

#include "common/utf8.hpp"
#include "db/columns.hpp"
#include "templates/templates.hpp"

namespace qp::templates {

namespace {

// The search is matched with LIKE as it is typed, so "%" and "_" act as wildcards, and the tags are
// matched in their stored JSON text.
constexpr const char* kSelectMatchingIds =
    "SELECT id FROM message_templates WHERE (?1 = '' OR name LIKE '%' || ?1 || '%' OR message LIKE '%' || ?1 || '%' "
    "OR tags LIKE '%' || ?1 || '%') AND (?2 = '' OR template_type = ?2) AND (?3 = '' OR category = ?3 COLLATE "
    "NOCASE) AND (?4 = '' OR language = ?4) AND (?5 = 0 OR is_favourite = 1) ORDER BY is_favourite DESC, "
    "updated_at DESC, name COLLATE NOCASE";

Result<std::vector<std::int64_t>> matching_ids(const db::Database& database, const TemplateQuery& query) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(kSelectMatchingIds);
    if (!statement) return fail("Unable to prepare template query: " + statement.error());
    statement->bind(1, trim_white_space(query.search))
        .bind(2, trim_white_space(query.template_type))
        .bind(3, trim_white_space(query.category))
        .bind(4, trim_white_space(query.language))
        .bind(5, query.favourite_only);
    return db::read_rows<std::int64_t>(*statement, "Unable to list templates: ", "Unable to decode templates: ",
                                       [](const db::Columns& row) { return row.int64("id"); });
}

}  // namespace

Result<std::vector<MessageTemplate>> list_templates(const db::Database& database, const TemplateQuery& query) {
    // The id query's connection is closed before the templates are read, each on its own connection.
    const auto ids = QP_TRY(matching_ids(database, query));
    std::vector<MessageTemplate> records;
    records.reserve(ids.size());
    for (const auto id : ids) records.push_back(QP_TRY(get_template(database, id)));
    return records;
}

Result<std::vector<std::string>> list_categories(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare("SELECT name FROM template_categories ORDER BY name COLLATE NOCASE");
    if (!statement) return fail("Unable to prepare template categories: " + statement.error());
    return db::read_rows<std::string>(*statement, "Unable to list template categories: ",
                                      "Unable to decode template categories: ",
                                      [](const db::Columns& row) { return row.text("name"); });
}

Result<std::vector<std::string>> create_category(const db::Database& database, std::string_view name) {
    const auto trimmed = trim_white_space(name);
    if (trimmed.empty() || trimmed.size() > kMaxCategoryBytes) return fail(kCategoryInvalid);
    {
        auto connection = QP_TRY(database.connect());
        // The column is unique without regard to case, so a name already listed in another case is
        // silently not added and the listed form stays.
        auto statement = connection.prepare("INSERT OR IGNORE INTO template_categories (name) VALUES (?1)");
        if (!statement) return fail("Unable to create template category: " + statement.error());
        statement->bind(1, trimmed);
        if (auto ran = statement->run(); !ran) return fail("Unable to create template category: " + ran.error());
    }
    return list_categories(database);
}

}  // namespace qp::templates
